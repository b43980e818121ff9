/*
 * Builds the page that lists split-tunnelling sites and runs its add flow. `build()` reads the
 * provider state anew on each rebuild, merges both site lists into one column of rows, and wires
 * the remove button and switch of a row to the provider's notifier. `_addSite()` opens the dialog,
 * waits for its text, normalizes it and skips duplicates before storing the site as bypassed. The
 * dialog's form submits only text that passes `_looksLikeDomain`, and hands it back through the
 * route that shows it.
 */
#include "tovra_vpn/presentation/mobile/screens/split_tunneling/split_tunneling_site_list_screen.h"

#include "async/next_turn.h"
#include "async/start_detached.h"
#include "tovra_vpn/l10n/gen/app_localizations.h"
#include "tovra_vpn/presentation/common/frame/page_frame.h"
#include "tovra_vpn/presentation/common/styles/app_colors.h"
#include "tovra_vpn/presentation/common/styles/app_fonts.h"
#include "tovra_vpn/presentation/common/widgets/dialog_route.h"
#include "tovra_vpn/presentation/common/widgets/pixel_action_button.h"
#include "tovra_vpn/presentation/mobile/screens/split_tunneling/bypass_list_row.h"
#include "tovra_vpn/presentation/mobile/screens/split_tunneling/list_parts.h"
#include "tovra_vpn/presentation/mobile/screens/split_tunneling/scrolling_pixel_window.h"
#include "tovra_vpn/presentation/mobile/screens/split_tunneling/site_domain.h"
#include "tovra_vpn/presentation/mobile/screens/split_tunneling/w95_sunken_box.h"
#include "tovra_vpn/presentation/providers/framework/provider_container.h"
#include "tovra_vpn/presentation/providers/split_tunneling_provider.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <set>

namespace tovra {

namespace {

// The "X" that empties the field.
class ClearMark : public QWidget {
public:
    explicit ClearMark(std::function<void()> onTap) : _onTap(std::move(onTap)) {
        setObjectName("ClearMark");
        setFixedSize(24, 30);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setFont(AppFonts::font(AppFonts::tovra, 16));
        painter.setPen(AppColors::color(AppColors::inkDark));
        painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("X"));
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        // Acts on release, and only while the pointer is still inside, so a press dragged off the
        // mark does nothing.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && _onTap) _onTap();
    }

private:
    std::function<void()> _onTap;
};

// The form inside the add-site window.
class _AddSiteDialog : public QWidget {
public:
    _AddSiteDialog() {
        const auto& t = AppLocalizations::of();
        setObjectName("AddSiteForm");
        auto* body = this;
        auto* layout = columnOn(body, QMargins(20, 20, 20, 20), 0);
        layout->addWidget(new PixelPicture("assets/tunnel_icon.png", QSize(40, 40)), 0, Qt::AlignHCenter);
        layout->addSpacing(16);
        layout->addWidget(new PaintedText(t.splitTunnelingAddSiteSubtitle(),
                                          {AppFonts::font(AppFonts::robotoMono, 14), AppColors::color(AppColors::inkDark),
                                           Qt::AlignHCenter | Qt::AlignTop, true, 0, 1.3}));
        layout->addSpacing(18);

        _field = new QLineEdit;
        _field->setObjectName("SiteField");
        _field->setFrame(false);
        _field->setPlaceholderText(t.splitTunnelingAddSiteHint());
        _field->setFont(AppFonts::font(AppFonts::tovra, 16));
        // A site reads left to right; its hint stands at the left too, even
        // in a right-to-left script (absolute, or Qt turns it to the right).
        _field->setLayoutDirection(Qt::LeftToRight);
        _field->setAlignment(Qt::AlignLeft | Qt::AlignAbsolute | Qt::AlignVCenter);
        _field->setInputMethodHints(Qt::ImhUrlCharactersOnly | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
        QPalette palette = _field->palette();
        palette.setColor(QPalette::Base, AppColors::color(AppColors::white));
        palette.setColor(QPalette::Text, AppColors::color(AppColors::inkDark));
        palette.setColor(QPalette::PlaceholderText, AppColors::color(AppColors::sunkenLight));
        _field->setPalette(palette);
        // Clearing the field emits `textChanged`, so `refresh()` then hides this mark and takes
        // the tap action off the add button; the callback need not do either.
        _clear = new ClearMark([this] { _field->clear(); });
        // As high as the "X", so the row keeps its height when it comes.
        _field->setMinimumHeight(_clear->height());
        auto* fieldRow = new QWidget;
        fieldRow->setLayoutDirection(Qt::LeftToRight);
        auto* rowLayout = new QHBoxLayout(fieldRow);
        rowLayout->setContentsMargins(10, 8, 6, 8);
        rowLayout->setSpacing(4);
        rowLayout->addWidget(_field, 1);
        rowLayout->addWidget(_clear);
        layout->addWidget(new W95SunkenBox(fieldRow));
        layout->addSpacing(16);

        _add = new PixelActionButton(t.splitTunnelingAddShort());
        _add->setObjectName("AddSiteButton");
        _add->setButtonHeight(50);
        _add->setFontSize(18);
        layout->addWidget(_add);

        QObject::connect(_field, &QLineEdit::textChanged, this, [this] { refresh(); });
        QObject::connect(_field, &QLineEdit::returnPressed, this, [this] { _submit(); });
        // No `textChanged` has come yet, so the starting state is set by hand. `refresh()` uses
        // `_clear` and `_add`, so it must stay below their creation.
        refresh();
        // The form is not yet in its window while the constructor runs, so focus waits a turn. The
        // QPointer covers a field destroyed before that turn comes.
        onNextTurn(_field, [field = QPointer<QLineEdit>(_field)] {
            if (field) field->setFocus(Qt::OtherFocusReason);
        });
    }

private:
    // Runs on each edit. Text of blanks alone keeps the "X" hidden, and the button holds
    // `_submit()` only while the text passes the domain check; otherwise it gets an empty
    // callback.
    void refresh() {
        _clear->setVisible(!_field->text().trimmed().isEmpty());
        if (_looksLikeDomain(_field->text()))
            _add->setOnTap([this] { _submit(); });
        else
            _add->setOnTap({});
    }
    void _submit() {
        // The return key comes here without passing the button, so the check is made again.
        if (!_looksLikeDomain(_field->text())) return;
        // The closing value is what `_showAddSiteDialog` waits for. Only outer blanks go: "
        // example.org " is returned as "example.org", and normalizing is left to `_addSite()`.
        if (auto* route = DialogRoute::topmost(this)) route->close(QVariant(_field->text().trimmed()));
    }

    QLineEdit* _field;
    ClearMark* _clear;
    PixelActionButton* _add;
};

}  // namespace

QCoro::Task<std::optional<QString>> _showAddSiteDialog(QWidget* context) {
    auto* window = new ScrollingPixelWindow(AppLocalizations::of().splitTunnelingAddSiteTitle(), 18, new _AddSiteDialog);
    window->setObjectName("AddSiteDialog");
    auto* route = new DialogRoute(context, window, DialogRoute::Barrier::full, true);
    route->setBarrierColor(0x8A000000);
    route->setContentMargins(QMargins(15, 60, 15, 60), 540);
    // Suspends until the route closes. A close without a value becomes `nullopt`, which
    // `_addSite()` takes as nothing entered.
    const DialogValue value = co_await awaitDialog(route->result());
    if (!value) co_return std::nullopt;
    co_return value->toString();
}

// For a site the stored string is also the text to sort by, so the last argument merely converts
// it.
std::vector<std::string> _orderedSites(const SplitTunnelingState& state) {
    return BypassListPage::ordered(state.bypassedSites, state.routedSites,
                                   [](const std::string& site) { return QString::fromStdString(site); });
}

SplitTunnelingSiteListScreen::SplitTunnelingSiteListScreen(const ScreenContext& context, QWidget* parent)
    : BypassListPage(context, parent) {
    setObjectName("SplitTunnelingSiteListScreen");
    // `build()` is virtual and the base constructor could not reach this override, so the first
    // build starts here.
    rebuild();
}

QCoro::Task<void> SplitTunnelingSiteListScreen::_addSite() {
    // The page can be destroyed while the dialog is open; `self` is checked after the wait, before
    // anything is stored.
    QPointer<SplitTunnelingSiteListScreen> self(this);
    ProviderContainer* container = &context().container();
    const std::optional<QString> entered = co_await _showAddSiteDialog(this);
    if (!entered || !self) co_return;
    const QString site = _normalizeDomain(*entered);
    if (site.isEmpty()) co_return;
    // Read after the dialog has closed, so changes made to the lists while it was open are in this
    // copy.
    const SplitTunnelingState state = container->read(splitTunnelingProvider);
    // Both lists count and case is ignored: with "Example.org" already routed, entering
    // "example.org" ends here, and the site stays routed.
    for (const auto* list : {&state.bypassedSites, &state.routedSites})
        for (const std::string& listed : *list)
            if (QString::fromStdString(listed).compare(site, Qt::CaseInsensitive) == 0) co_return;
    // The setter is given the whole list, so the new site is appended to a copy of the current
    // one; passing the site alone would lose the others.
    std::vector<std::string> bypassed = state.bypassedSites;
    bypassed.push_back(site.toStdString());
    co_await container->notifier(splitTunnelingProvider).setBypassedSites(std::move(bypassed));
}

QWidget* SplitTunnelingSiteListScreen::build() {
    const auto& t = AppLocalizations::of();
    ProviderContainer* container = &context().container();
    const SplitTunnelingState state = container->read(splitTunnelingProvider);
    const std::vector<std::string> sites = _orderedSites(state);

    // Taken from the content shown before this rebuild, and given to the new frame at the end, so
    // a changed switch or selection does not throw the list back to the top.
    const int scrolled = ListParts::scrollOffset(content());

    auto* frame = new PageFrame(t.splitTunnelingBypassSitesTitle(), "assets/site_bypass.png", 24);
    auto* column = new QWidget;
    auto* layout = columnOn(column, QMargins(16, 12, 16, 12), 0);
    if (sites.empty()) {
        layout->addWidget(ListParts::emptyState({}, t.splitTunnelingNoApps(), t.splitTunnelingNoSitesHint(), 13,
                                                QColor(255, 255, 255, 153), 0),
                          1);
    } else {
        layout->addWidget(ListParts::pageHint(t.splitTunnelingSitesBypassSectionHint()));
        layout->addSpacing(10);
        // A set for quick lookup per row. A site found in both lists gets a single row, shown as
        // bypassed.
        const std::set<std::string> bypassed(state.bypassedSites.begin(), state.bypassedSites.end());
        std::vector<QWidget*> rows;
        for (const std::string& site : sites) {
            BypassListRow::Spec spec;
            spec.text = QString::fromStdString(site);
            spec.bypassed = bypassed.count(site) > 0;
            spec.selected = isSelected(site);
            spec.removeLabel = t.splitTunnelingRemove();
            // The callbacks copy `site`, because the loop's reference points into a local vector
            // that is gone once `build()` returns.
            spec.onSelect = [this, site] { _selectWin(site); };
            spec.onRemove = [this, container, site] {
                // The removal is passed as a function, not as a started task, so `_removeOne`
                // decides when it begins. `removeSites` takes a list, here of one site.
                _removeOne(site, [container, site] { return container->notifier(splitTunnelingProvider).removeSites({site}); },
                           "split tunnelling removeSites");
            };
            // Captures the container and the site but not the page, so the change does not depend
            // on this widget.
            spec.onBypassChanged = [container, site](bool next) {
                startDetached(container->notifier(splitTunnelingProvider).setSiteBypass(site, next),
                              "split tunnelling setSiteBypass");
            };
            rows.push_back(new BypassListRow(std::move(spec), nullptr, 0, QMargins(12, 10, 12, 10)));
        }
        layout->addWidget(ListParts::sunkenList(rows), 1);
    }
    // A tap callback cannot await, so the add flow is started detached, under a name that tells it
    // apart.
    _add = new PixelActionButton(t.splitTunnelingAddShort(),
                                 [this] { startDetached(_addSite(), "SplitTunnelingSiteListScreen add"); });
    _add->setObjectName("AddButton");

    auto* page = new QWidget;
    auto* pageLayout = columnOn(page, {}, 0);
    pageLayout->addWidget(centredColumn(column, 572), 1);
    pageLayout->addWidget(ListParts::singleFooter(_add));
    frame->setBody(page, 0);
    ListParts::restoreScroll(frame, scrolled);
    return frame;
}

}  // namespace tovra
