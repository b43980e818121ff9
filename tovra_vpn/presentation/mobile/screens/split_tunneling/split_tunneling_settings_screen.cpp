/*
 * Builds the split tunnelling settings: two switches, then a section for applications and one for
 * sites where the platform supports them. build() draws from a snapshot of the provider's state,
 * and the controls change that state through the notifier rather than touching the widgets. A
 * listener set up in the constructor rebuilds the page after a change, which brings the new switch
 * positions and counts onto the screen. Switching on apply-at-once first passes through a warning
 * dialog, and its answer decides whether anything is stored.
 */
#include "tovra_vpn/presentation/mobile/screens/split_tunneling/split_tunneling_settings_screen.h"

#include "async/start_detached.h"
#include "tovra_vpn/core/router/navigator.h"
#include "tovra_vpn/l10n/gen/app_localizations.h"
#include "tovra_vpn/presentation/common/frame/page_frame.h"
#include "tovra_vpn/presentation/common/styles/app_colors.h"
#include "tovra_vpn/presentation/common/styles/app_fonts.h"
#include "tovra_vpn/presentation/common/styles/pixel_chevron.h"
#include "tovra_vpn/presentation/common/styles/pixel_frame.h"
#include "tovra_vpn/presentation/common/widgets/dialog_route.h"
#include "tovra_vpn/presentation/common/widgets/pixel_action_button.h"
#include "tovra_vpn/presentation/common/widgets/pixel_list_divider.h"
#include "tovra_vpn/presentation/common/widgets/w95_toggle.h"
#include "tovra_vpn/presentation/mobile/screens/split_tunneling/list_parts.h"
#include "tovra_vpn/presentation/mobile/screens/split_tunneling/scrolling_pixel_window.h"
#include "tovra_vpn/presentation/providers/framework/provider_container.h"
#include "tovra_vpn/presentation/providers/keys/vpn_capabilities_provider.h"
#include "tovra_vpn/presentation/providers/split_tunneling_provider.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace tovra {

namespace {

// The defaults suit the dark page; the warning dialog passes black and centred text instead. The
// widget is returned without a parent, and the layout it is added to takes it over.
PaintedText* monoText(const QString& text, qreal size, QRgb color = AppColors::white,
                      Qt::Alignment alignment = Qt::AlignLeading | Qt::AlignTop) {
    return new PaintedText(text, {AppFonts::font(AppFonts::robotoMono, size), AppColors::color(color), alignment, true, 0, 1.3});
}

// The texts have the stretch, so a long description wraps within the width that the switch leaves,
// and the switch stays centred beside it.
QWidget* _ToggleRow(const QString& title, const QString& description, W95Toggle* toggle) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 14, 0, 14);
    layout->setSpacing(12);
    auto* texts = new QWidget;
    auto* column = columnOn(texts, {}, 6);
    column->addWidget(new PaintedText(title, {AppFonts::font(AppFonts::tovra, 16), AppColors::color(AppColors::white)}));
    column->addWidget(monoText(description, 13));
    layout->addWidget(texts, 1);
    layout->addWidget(toggle, 0, Qt::AlignVCenter);
    return row;
}

QWidget* _AppsSectionHeader(const QString& title, PixelActionButton* action) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(new PaintedText(title, {AppFonts::font(AppFonts::tovra, 15), AppColors::color(AppColors::white)}), 1);
    action->setButtonHeight(44);
    action->setFontSize(16);
    action->setHorizontalPadding(16);
    action->setShrinkLabel(true);
    // Asked for after the font, padding and height are set, so that the hint can take them into
    // account. A hint of 90 gives a minimum of 110, and a hint of 140 stays 140.
    action->setMinimumWidth(std::max(110, action->sizeHint().width()));
    layout->addWidget(action, 0, Qt::AlignVCenter);
    return row;
}

// The white two-layer bar with the title, the count and a chevron.
class _BypassAppsRow : public QWidget {
public:
    _BypassAppsRow(QString title, int count, std::function<void()> onTap)
        : _title(std::move(title)), _count(count), _onTap(std::move(onTap)) {
        // 4 for the outer edges, 2 for the inner shadow, 12 of padding above and below, and 22 for
        // the text: 52 px in all.
        setFixedHeight(4 + 2 + 2 * 12 + 22);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    // The parts are placed from the right edge inwards: a chevron 10 wide, a gap of 10, the count,
    // a gap of 12, and the title in what is left. Each rectangle is worked out for left-to-right
    // and then passed through RtlMirror::place with the same bounds, so the arithmetic is written
    // once for both directions.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const PixelFrame frame{{edge(AppColors::bevelLight), edge(AppColors::bevelLight), edge(AppColors::bevelDark),
                                edge(AppColors::bevelDark), AppColors::white},
                               {{}, {}, edge(AppColors::bevelShadow), edge(AppColors::bevelShadow), AppColors::white}};
        const QRect inside = paintPixelFrame(painter, rect(), frame).marginsRemoved(QMargins(12, 12, 12, 12));
        const Qt::LayoutDirection direction = layoutDirection();
        const QFont countFont = AppFonts::font(AppFonts::tovra, 16);
        const QString count = QString::number(_count);
        // Measured before anything is placed, because the count's width decides the room for the
        // title.
        const qreal countWidth = QFontMetricsF(countFont).horizontalAdvance(count);
        const qreal chevronHeight = 10 * 17.0 / 10.0;
        // QRect::right() is left + width - 1, so 1 is added to reach the true edge. With left 12
        // and width 300, right() is 311 and the chevron runs from 302 to 312.
        const QRectF chevron = RtlMirror::place(
            QRectF(inside.right() + 1 - 10, inside.center().y() - chevronHeight / 2 + 0.5, 10, chevronHeight),
            QRectF(inside), direction);
        const QRectF countRect = RtlMirror::place(
            QRectF(inside.right() + 1 - 10 - 10 - countWidth, inside.top(), countWidth, inside.height()), QRectF(inside),
            direction);
        // With 300 px inside and a count 20 wide, the title gets 300 - 10 - 10 - 20 - 12 = 248 px;
        // longer text is elided to that width.
        const QRectF titleRect = RtlMirror::place(
            QRectF(inside.left(), inside.top(), inside.width() - 10 - 10 - countWidth - 12, inside.height()),
            QRectF(inside), direction);
        painter.setPen(AppColors::color(AppColors::inkDark));
        const QFont titleFont = AppFonts::font(AppFonts::tovra, 14);
        painter.setFont(titleFont);
        painter.drawText(titleRect, Qt::AlignLeading | Qt::AlignVCenter | Qt::TextSingleLine,
                         QFontMetricsF(titleFont).elidedText(_title, Qt::ElideRight, titleRect.width()));
        painter.setFont(countFont);
        painter.drawText(countRect, Qt::AlignCenter | Qt::TextSingleLine, count);
        PixelChevron::paint(painter, chevron, direction);
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        // The release must still be over the row, so a press can be called off by dragging away.
        // An empty callback is ignored.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && _onTap) _onTap();
    }

private:
    static PixelEdge edge(QRgb color) { return {color, 2}; }
    QString _title;
    int _count;
    std::function<void()> _onTap;
};

// A 2 px line of 0xFFA8A8A8 over a 2 px line of white at 25 %.
class Groove : public QWidget {
public:
    Groove() { setFixedHeight(4); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(QRect(0, 0, width(), 2), QColor::fromRgba(0xFFA8A8A8));
        // An alpha of 0x40 is 64 of 255, so this band blends with whatever lies beneath it, while
        // the one above is opaque.
        painter.fillRect(QRect(0, 2, width(), 2), QColor::fromRgba(0x40FFFFFF));
    }
};

// The picture and text form the part that scrolls, and the buttons go into the fixed part below,
// so both answers stay within reach in a low window. Each button closes the route with its own
// value, true or false, which _showApplyImmediatelyWarning() receives.
QWidget* _ApplyImmediatelyWarningDialog(QWidget* context) {
    const auto& t = AppLocalizations::of();
    auto* middle = new QWidget;
    auto* middleLayout = columnOn(middle, QMargins(20, 20, 20, 20), 0);
    middleLayout->addWidget(new PixelPicture("assets/attention.png", QSize(60, 60)), 0, Qt::AlignHCenter);
    middleLayout->addSpacing(20);
    middleLayout->addWidget(monoText(t.splitTunnelingApplyImmediatelyWarningBody(), 14, AppColors::black,
                                     Qt::AlignHCenter | Qt::AlignTop));

    auto* bottom = new QWidget;
    auto* bottomLayout = columnOn(bottom, QMargins(20, 0, 20, 16), 10);
    bottomLayout->addWidget(new Groove);
    bottomLayout->addSpacing(6);
    auto* enable = new PixelActionButton(t.splitTunnelingApplyImmediatelyEnable(), DialogRoute::closer(context, true));
    enable->setObjectName("EnableButton");
    auto* cancel = new PixelActionButton(t.cancelAction(), DialogRoute::closer(context, false));
    cancel->setObjectName("CancelButton");
    for (auto* button : {enable, cancel}) {
        button->setButtonHeight(50);
        button->setFontSize(18);
        button->setShrinkLabel(true);
        bottomLayout->addWidget(button);
    }
    auto* window = new ScrollingPixelWindow(t.splitTunnelingApplyImmediatelyWarningTitle(), 20, middle, bottom);
    window->setObjectName("ApplyImmediatelyWarning");
    return window;
}

}  // namespace

QCoro::Task<bool> _showApplyImmediatelyWarning(QWidget* context) {
    auto* route = new DialogRoute(context, _ApplyImmediatelyWarningDialog(context), DialogRoute::Barrier::belowHeader,
                                  false);
    route->setContentMargins(QMargins(15, 60, 15, 60), 540);
    // The coroutine rests here until the route delivers its result. An empty value, meaning that
    // no button gave an answer, counts as a refusal just like false.
    const DialogValue value = co_await awaitDialog(route->result());
    co_return value && value->toBool();
}

SplitTunnelingSettingsScreen::SplitTunnelingSettingsScreen(const ScreenContext& context, QWidget* parent)
    : ScreenPage(context, parent) {
    setObjectName("SplitTunnelingSettingsScreen");
    // The constructor's parameter hides the context() method, hence the explicit this. The
    // listener captures the page, so its subscription is held in a member and shares the page's
    // lifetime.
    _watch = this->context().container().listen(
        splitTunnelingProvider, [this](const SplitTunnelingState*, const SplitTunnelingState&) { rebuild(); });
    // The listener runs on changes, so the first content has to be built by this call.
    rebuild();
}

// The push is started without waiting for it, as nothing here depends on what the opened page
// returns. The path becomes part of the text given to startDetached(), which tells the pushes
// apart.
void SplitTunnelingSettingsScreen::open(const QString& path) {
    startDetached(context().navigator().push(path), "SplitTunnelingSettingsScreen push " + path.toStdString());
}

QCoro::Task<void> SplitTunnelingSettingsScreen::_onApplyImmediatelyChanged(bool value) {
    // The container outlives every page; the holder is read when it is used.
    ProviderContainer& container = context().container();
    // Only switching on asks first; switching off is stored at once. A refused warning returns
    // before the notifier is reached, so the stored setting stays as it was.
    if (value) {
        const bool confirmed = co_await _showApplyImmediatelyWarning(this);
        if (!confirmed) co_return;
    }
    // Works from the container reference taken before the wait and does not touch the page again
    // after the dialog.
    co_await container.notifier(splitTunnelingProvider).setApplyImmediately(value);
}

QWidget* SplitTunnelingSettingsScreen::build() {
    const auto& t = AppLocalizations::of();
    ProviderContainer& container = context().container();
    const SplitTunnelingState state = container.read(splitTunnelingProvider);
    const VpnCapabilities capabilities = container.read(vpnCapabilitiesProvider);

    // The rebuild keeps the reader's place.
    const int scrolled = ListParts::scrollOffset(content());

    auto* frame = new PageFrame(t.splitTunnelingTitle(), "assets/tunnel_icon.png", 24);
    auto* column = new QWidget;
    auto* layout = columnOn(column, {}, 0);

    // The callback outlives build(), so it holds a pointer to the container and looks up the
    // notifier at the moment of the press.
    ProviderContainer* holders = &container;
    auto* enabled = new W95Toggle(state.enabled, [holders](bool next) {
        startDetached(holders->notifier(splitTunnelingProvider).setEnabled(next), "split tunnelling setEnabled");
    });
    enabled->setObjectName("EnabledToggle");
    layout->addWidget(_ToggleRow(t.splitTunnelingToggle(), t.splitTunnelingToggleDescription(), enabled));
    layout->addWidget(new PixelListDivider);
    // Unlike the switch above, this one goes through the page, which serves as the context for the
    // warning dialog.
    auto* applyImmediately = new W95Toggle(state.applyImmediately, [this](bool next) {
        startDetached(_onApplyImmediatelyChanged(next), "split tunnelling apply immediately");
    });
    applyImmediately->setObjectName("ApplyImmediatelyToggle");
    layout->addWidget(_ToggleRow(t.splitTunnelingApplyImmediately(), t.splitTunnelingApplyImmediatelyDescription(),
                                 applyImmediately));
    layout->addWidget(new PixelListDivider);

    // Adds one section to the column: header with its add button, row with the count, and hint.
    // Button and row open the same path, because the adding itself is done on the list page. The
    // lambda may capture by reference since it is used within build() alone, but the callbacks it
    // creates copy the path, as they are kept longer.
    const auto section = [&](const QString& title, const QString& rowTitle, int count, const QString& hint,
                             const QString& path, const char* rowName, const char* addName) {
        layout->addSpacing(20);
        auto* add = new PixelActionButton(t.splitTunnelingAddShort(), [this, path] { open(path); });
        add->setObjectName(addName);
        layout->addWidget(_AppsSectionHeader(title, add));
        layout->addSpacing(12);
        auto* row = new _BypassAppsRow(rowTitle, count, [this, path] { open(path); });
        row->setObjectName(rowName);
        layout->addWidget(row);
        layout->addSpacing(10);
        layout->addWidget(monoText(hint, 13));
        layout->addSpacing(14);
    };
    // The count covers the bypassed applications and leaves out the routed ones: 3 bypassed and 2
    // routed show as 3, although the list page shows all 5.
    if (capabilities.appIdKind() != SplitTunnelingAppId::none) {
        section(t.splitTunnelingApps(), t.splitTunnelingBypassRowTitle(), static_cast<int>(state.bypassedApps.size()),
                t.splitTunnelingBypassSectionHint(), "/split-tunneling/app-list/bypassed", "AppsRow", "AppsAddButton");
        // Added inside the condition, so that the line disappears together with the section above
        // it.
        layout->addWidget(new PixelListDivider);
    }
    // Tested independently of the applications, so a platform may show either section, both or
    // neither.
    if (capabilities.siteSplitTunneling()) {
        section(t.splitTunnelingSites(), t.splitTunnelingBypassSitesRowTitle(),
                static_cast<int>(state.bypassedSites.size()), t.splitTunnelingSitesBypassSectionHint(),
                "/split-tunneling/site-list", "SitesRow", "SitesAddButton");
    }
    // Takes up the spare height, so that the rows stay together at the top of a tall window.
    layout->addStretch(1);

    auto* outer = new QWidget;
    // The margins lie outside the centred column, so they do not count towards its greatest width.
    columnOn(outer, QMargins(16, 8, 16, 24), 0)->addWidget(centredColumn(column, PageFrame::kBodyMaxWidth));
    auto* scroll = verticalScroll(outer);
    frame->setBody(scroll, 0);
    // Comes after setBody(), since the frame has no scroll area to move before that.
    ListParts::restoreScroll(frame, scrolled);
    return frame;
}

}  // namespace tovra
