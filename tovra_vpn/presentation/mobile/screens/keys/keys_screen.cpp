/*
 * Builds the list of stored keys as cards and builds it again whenever something the cards show
 * has changed. The key, connection and ping subscriptions all lead to _maybeRebuild, which
 * compares a text summary of the current state with the one stored by the last build. Card widgets
 * get their content on creation, so a new lamp colour, address or default mark appears through a
 * rebuild, not an update in place. Taps on refresh and default start detached coroutines that may
 * still be waiting when the screen is gone, so they check a QPointer before touching it again.
 */
#include "tovra_vpn/presentation/mobile/screens/keys/keys_screen.h"

#include "async/start_detached.h"
#include "config/xray_acceptance.h"
#include "tovra_vpn/core/router/app_routes.h"
#include "tovra_vpn/core/router/navigator.h"
#include "tovra_vpn/l10n/gen/app_localizations.h"
#include "tovra_vpn/presentation/common/frame/circular_progress.h"
#include "tovra_vpn/presentation/common/frame/header_icon_button.h"
#include "tovra_vpn/presentation/common/key_feedback/key_refresh.h"
#include "tovra_vpn/presentation/common/frame/page_frame.h"
#include "tovra_vpn/presentation/common/styles/app_colors.h"
#include "tovra_vpn/presentation/common/styles/app_fonts.h"
#include "tovra_vpn/presentation/common/styles/dashed_border.h"
#include "tovra_vpn/presentation/common/styles/pixel_frame.h"
#include "tovra_vpn/presentation/common/widgets/email_auth_errors.h"
#include "tovra_vpn/presentation/common/widgets/shrink_to_fit_text.h"
#include "tovra_vpn/presentation/mobile/widgets/key_setup_header.h"
#include "tovra_vpn/presentation/providers/keys/connection_provider.h"
#include "tovra_vpn/presentation/providers/keys/traffic_mask_providers.h"
#include "tovra_vpn/presentation/providers/keys/server_pings_provider.h"
#include "tovra_vpn/presentation/providers/keys/vpn_keys_provider.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QVariantAnimation>
#include <QVBoxLayout>

#include <cmath>

namespace tovra {

namespace {

// Read as alpha, red, green, blue: both are opaque, green for the connected key and plain red for
// the others.
constexpr QRgb kLampOn = 0xFF2FFF82;
constexpr QRgb kLampOff = 0xFFFF0000;
constexpr int kCardMaxWidth = 540;
// The room left in a card of full width: 540 less the card's margins of 2 + 6 and the button
// holder's 20 + 20 gives 492. Change it together with those margins.
constexpr int kDefaultMaxWidth = 492;

// The number of rows is passed by hand where the icon is created (8 here, 10 for the two below),
// so adding or removing a row means changing that call too. The sizes used there give every icon
// cells of 2 px: 16 / 8 and 20 / 10.
constexpr const char* kPlus[] = {
    "...XX...", "...XX...", "...XX...", "XXXXXXXX", "XXXXXXXX", "...XX...", "...XX...", "...XX...",
};
constexpr const char* kRefresh[] = {
    "..XXXXX...", ".XX...XX.X", "XX.....XXX", "X.....XXXX", "X.........",
    ".........X", "XXXX.....X", "XXX.....XX", "X.XX...XX.", "...XXXXX..",
};
constexpr const char* kGear[] = {
    "....XX....", ".X.XXXX.X.", "..XXXXXX..", ".XXX..XXX.", "XXX....XXX",
    "XXX....XXX", ".XXX..XXX.", "..XXXXXX..", ".X.XXXX.X.", "....XX....",
};

class GridIcon : public QWidget {
public:
    GridIcon(const char* const* rows, int count, QSize size, QRgb color) : _rows(rows), _count(count), _color(color) {
        setFixedSize(size);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        paintPixelGrid(painter, rect(), _rows, _count, AppColors::color(_color));
    }

private:
    // Borrowed, not copied: the rows must outlive the widget, which the constant arrays above do.
    const char* const* _rows;
    int _count;
    QRgb _color;
};

// Raised grey with a 4 px inner shadow at the right and bottom.
PixelFrame cardFrame() {
    using namespace AppColors;
    PixelFrame frame;
    // The light edges take 2 px, the dark ones 2 + 4 = 6 px. Whatever is laid out on this frame
    // has to keep clear of them itself, as the card does with margins of 2, 2, 6, 6.
    frame.outer = {{bevelLight, 2}, {bevelLight, 2}, {bevelDark, 2}, {bevelDark, 2}, std::nullopt};
    frame.inner = {{0, 0}, {0, 0}, {bevelShadow, 4}, {bevelShadow, 4}, faceGrey};
    return frame;
}

class FramedCard : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        paintPixelFrame(painter, rect(), cardFrame());
    }
};

class NavyBar : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), AppColors::color(AppColors::windowNavy)); }
};

class Lamp : public QWidget {
public:
    // The state is fixed for the lamp's lifetime; a change of connection replaces the lamp when
    // the cards are rebuilt. The "lit" property makes the state readable from outside, since the
    // class has no getter for it.
    explicit Lamp(bool on) : _on(on) {
        setObjectName("lamp");
        setFixedSize(12, 12);
        setProperty("lit", on);
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), AppColors::color(_on ? kLampOn : kLampOff)); }

private:
    bool _on;
};

// The card's wide default button: "default" without action on the default
// key, "set as default" on the others.
class DefaultButton : public TapArea {
public:
    // On the default key the given action is dropped and the tap area gets an empty one, so
    // choosing the same key again never reaches _setDefault.
    DefaultButton(bool isDefault, std::function<void()> onTap) : TapArea(isDefault ? nullptr : std::move(onTap)) {
        setObjectName("defaultButton");
        setFixedHeight(50);
        setMaximumWidth(kDefaultMaxWidth);
        const auto& t = AppLocalizations::of();
        auto* label = new PaintedText(isDefault ? t.defaultKey() : t.setAsDefault(),
                                      {AppFonts::font(AppFonts::tovra, 18), AppColors::color(AppColors::black),
                                       Qt::AlignCenter, false, 1});
        label->setObjectName("label");
        auto* layout = new QVBoxLayout(this);
        // The frame covers 2 px at the left and top and 6 px at the right and bottom, so these
        // margins leave an even 2 px between it and the dashed border.
        layout->setContentsMargins(4, 4, 8, 8);
        layout->addWidget(new DashedBorder(label));
        setProperty("isDefault", isDefault);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        paintPixelFrame(painter, rect(), cardFrame());
    }
};

// Text for the server of a connected key, such as "host:443". A server from steeredPin comes first
// and ignores the pings; only without one do the pings take part, through bestUsableLocation. If
// neither gives a server, a dash is shown.
QString addressText(const VpnKey& key, const ServerPings& pings) {
    std::optional<VlessStatic> server = xray_acceptance::steeredPin(key);
    if (!server) server = xray_acceptance::bestUsableLocation(key, pings);
    if (!server) return QStringLiteral("—");
    return QString::fromStdString(server->address()) + ":" + QString::number(server->port());
}

}  // namespace

KeyPixelButton::KeyPixelButton(QWidget* child, std::function<void()> onTap, QWidget* parent)
    : TapArea(std::move(onTap), parent), _child(child) {
    setFixedSize(kSide, kSide);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    if (_child) {
        // Without this the icon would be the widget under the pointer and would get the press
        // before the button does.
        _child->setAttribute(Qt::WA_TransparentForMouseEvents);
        layout->addWidget(_child, 0, Qt::AlignCenter);
    }
}

void KeyPixelButton::paintEvent(QPaintEvent*) {
    using namespace AppColors;
    QPainter painter(this);
    PixelFrame frame;
    if (isPressed()) {
        // Pressed, the light and dark edges change places and the shadow moves to the light-from
        // side, so the button looks sunk in.
        frame.outer = {{bevelDark, 2}, {bevelDark, 2}, {bevelLight, 2}, {bevelLight, 2}, std::nullopt};
        frame.inner = {{bevelShadow, 2}, {bevelShadow, 2}, {0, 0}, {0, 0}, faceGrey};
    } else {
        frame = PixelFrame::knob();
    }
    paintPixelFrame(painter, rect(), frame);
}

MarqueeText::MarqueeText(QString text, QFont font, QColor color, QWidget* parent)
    : QWidget(parent), _text(std::move(text)), _font(std::move(font)), _color(color) {
    setObjectName("marquee");
    // Ignored lets the layout make the widget narrower than its text; otherwise a long title would
    // widen the card instead of scrolling. The height is fixed from the font, rounded up so that
    // no part of a line is lost.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    setFixedHeight(static_cast<int>(std::ceil(_measureSize().height())));
}

MarqueeText::~MarqueeText() = default;

QSizeF MarqueeText::_measureSize() const {
    const QFontMetricsF metrics(_font);
    return {metrics.horizontalAdvance(_text), metrics.height()};
}

QSize MarqueeText::sizeHint() const { return _measureSize().toSize(); }
QSize MarqueeText::minimumSizeHint() const { return {0, sizeHint().height()}; }

bool MarqueeText::isScrolling() const {
    return _controller && _controller->state() == QAbstractAnimation::Running;
}

// The animation runs from 0 to 1, and this scales it to one full period, text plus gap. For a text
// of 300 px the shift goes from 0 to 348, and half way through a cycle it is 174.
qreal MarqueeText::shift() const {
    if (!isScrolling()) return 0;
    return _controller->currentValue().toReal() * (_measureSize().width() + kGap);
}

void MarqueeText::resizeEvent(QResizeEvent*) { layoutMarquee(); }

// Decides on each resize whether the text must scroll. A text exactly as wide as its room stays
// still, and a width of 0, as before the first layout, starts nothing.
void MarqueeText::layoutMarquee() {
    const qreal textWidth = _measureSize().width();
    if (textWidth > width() && width() > 0) {
        // One cycle moves the text by its own width plus the gap, so the speed is the same for
        // every title: 300 px of text takes (300 + 48) * 22 = 7656 ms.
        const int cycle = static_cast<int>(std::lround((textWidth + kGap) * kMsPerPixel));
        if (!_controller) {
            _controller = new QVariantAnimation(this);
            _controller->setStartValue(0.0);
            _controller->setEndValue(1.0);
            _controller->setLoopCount(-1);
            connect(_controller, &QVariantAnimation::valueChanged, this, [this] { update(); });
        }
        if (_controller->duration() != cycle) _controller->setDuration(cycle);
        // Started only when it is not running already, so a resize during scrolling does not throw
        // the text back to its beginning.
        if (_controller->state() != QAbstractAnimation::Running) _controller->start();
    } else if (_controller && _controller->state() == QAbstractAnimation::Running) {
        _controller->stop();
    }
    // Needed after a stop as well: the animation no longer asks for repaints then, and the text
    // would stay where it was last drawn.
    update();
}

void MarqueeText::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setClipRect(rect());
    painter.setFont(_font);
    painter.setPen(_color);
    const qreal textWidth = _measureSize().width();
    if (!isScrolling()) {
        painter.drawText(QRectF(rect()), Qt::AlignLeading | Qt::AlignVCenter | Qt::TextSingleLine, _text);
        return;
    }
    const qreal x = -shift();
    // The shift is counted from the left edge, so the scrolling copies are placed left to right
    // whatever the interface's direction. The resting text above follows that direction instead.
    painter.setLayoutDirection(Qt::LeftToRight);
    painter.drawText(QRectF(x, 0, textWidth + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, _text);
    // The second copy follows one period behind. When the shift reaches 348 for a 300 px text,
    // this copy stands at 0, just where the first one starts the next cycle, so the jump back is
    // not seen.
    painter.drawText(QRectF(x + textWidth + kGap, 0, textWidth + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, _text);
}

KeysScreen::KeysScreen(const ScreenContext& context, QWidget* parent) : ScreenPage(context, parent) {
    setObjectName("KeysScreen");
    auto& container = this->context().container();
    // The listeners ignore the values they are handed, because _shownState reads all providers
    // afresh. They are set up before the first build, so a later change to any of them is noticed.
    _keysWatch = container.listen(vpnKeysProvider, [this](const VpnKeysState*, const VpnKeysState&) { _maybeRebuild(); });
    _connectionWatch = container.listen(
        connectionProvider, [this](const VpnConnectionState*, const VpnConnectionState&) { _maybeRebuild(); });
    _pingsWatch = container.listen(serverPingsProvider,
                                   [this](const ServerPingsState*, const ServerPingsState&) { _maybeRebuild(); });
    // Keeps every subscription's mask choice loading, ready for the details.
    _warmupWatch = container.listen(trafficMaskWarmupProvider, [](const std::monostate*, const std::monostate&) {});
    rebuild();
}

KeysScreen::~KeysScreen() = default;

// One key "a" titled "Home", default, not connected, not reissued and not refreshing gives
// "ready|a", then "Home", 1, an empty address, 0 and 0, split by tabs. The address is filled in
// only for the connected key, so new pings for other keys cause no rebuild. Anything else a card
// is made to show must be added here, or its changes will not appear.
QString KeysScreen::_shownState() const {
    auto& container = context().container();
    const VpnKeysState keys = container.read(vpnKeysProvider);
    const VpnConnectionState connection = container.read(connectionProvider);
    QString state = keys.isLoading ? QStringLiteral("loading") : QStringLiteral("ready");
    const auto defaultKey = keys.defaultKey();
    for (const VpnKey& key : keys.keys) {
        const bool connected = connection.status() == VpnConnectionStatus::connected && connection.currentKey() &&
                               connection.currentKey()->id() == key.id();
        state += QStringLiteral("|%1\t%2\t%3\t%4\t%5\t%6")
                     .arg(QString::fromStdString(key.id()), QString::fromStdString(key.title()))
                     .arg(defaultKey && defaultKey->id() == key.id())
                     .arg(connected ? addressText(key, container.read(serverPingsProvider).of(key.id())) : QString())
                     .arg(key.reissuedAt().has_value())
                     .arg(isRefreshing(key.id()));
    }
    return state;
}

void KeysScreen::_maybeRebuild() {
    // With no content yet there is nothing to keep, so it builds even if the summaries match.
    if (content() && _shownState() == _built) return;
    rebuild();
}

QList<QWidget*> KeysScreen::cards() const {
    if (!_list) return {};
    // The search goes through all levels, since each card sits inside holders and is not a direct
    // child of the list.
    return _list->findChildren<QWidget*>("KeyCard");
}

QWidget* KeysScreen::build() {
    const auto& t = AppLocalizations::of();
    auto& container = context().container();
    _built = _shownState();
    // Cleared first because the loading and empty pages return early; cards() then gives an empty
    // list instead of the cards of the previous build.
    _list = nullptr;
    auto* frame = new PageFrame(t.manageKeysTitle(), "assets/manage_keys.png", 28);
    auto* plus = new HeaderIconButton(new GridIcon(kPlus, 8, QSize(16, 16), AppColors::white), [this] {
        startDetached(context().navigator().push("/auth"), "KeysScreen push auth");
    }, true);
    plus->setObjectName("addButton");
    frame->setTrailing(plus);

    const VpnKeysState keys = container.read(vpnKeysProvider);
    const VpnConnectionState connection = container.read(connectionProvider);
    // Loading is checked before the keys, so the spinner is shown even if some keys are already
    // present.
    if (keys.isLoading) {
        auto* holder = new QWidget;
        auto* layout = new QVBoxLayout(holder);
        layout->addWidget(new CircularProgress(36, 4, AppColors::color(AppColors::white)), 0, Qt::AlignCenter);
        frame->setBody(holder, 0);
        return frame;
    }
    if (keys.keys.empty()) {
        auto* holder = new QWidget;
        auto* layout = new QVBoxLayout(holder);
        layout->addStretch(1);
        layout->addWidget(new PixelPicture("assets/keys.webp", QSize(80, 80)), 0, Qt::AlignHCenter);
        layout->addSpacing(16);
        auto* text = new PaintedText(t.noKeysYet(), {AppFonts::font(AppFonts::tovra, 18), AppColors::color(AppColors::white),
                                                     Qt::AlignHCenter | Qt::AlignVCenter, true});
        text->setObjectName("emptyText");
        layout->addWidget(text);
        layout->addStretch(1);
        frame->setBody(holder, 0);
        return frame;
    }

    const auto defaultKey = keys.defaultKey();
    auto* list = new QWidget;
    // The bottom margin comes to 0 because each card's holder already brings 12 px below it, the
    // last one included.
    auto* column = columnOn(list, QMargins(12, 12, 12, 12 - 12), 0);
    for (const VpnKey& key : keys.keys) {
        // The tap actions capture this copy of the id: they run long after build has returned and
        // its local key list is gone.
        const std::string id = key.id();
        const bool isDefault = defaultKey && defaultKey->id() == id;
        // Must stay the same test as in _shownState, or a card could change its look without a
        // rebuild being asked for.
        const bool connected = connection.status() == VpnConnectionStatus::connected && connection.currentKey() &&
                               connection.currentKey()->id() == id;
        auto* card = new FramedCard;
        card->setObjectName("KeyCard");
        card->setProperty("keyId", QString::fromStdString(id));
        auto* cardColumn = columnOn(card, QMargins(2, 2, 6, 6), 0);

        auto* bar = new NavyBar;
        auto* barRow = new QHBoxLayout(bar);
        barRow->setContentsMargins(8, 6, 8, 6);
        barRow->setSpacing(0);
        barRow->addWidget(new PixelPicture("assets/keys.webp", QSize(32, 32)));
        barRow->addSpacing(8);
        barRow->addWidget(new MarqueeText(QString::fromStdString(key.title()), AppFonts::font(AppFonts::tovra, 18),
                                          AppColors::color(AppColors::white)),
                          1);
        barRow->addSpacing(8);
        QWidget* refreshIcon = isRefreshing(id)
                                   ? static_cast<QWidget*>(new CircularProgress(18, 2, AppColors::color(AppColors::windowNavy)))
                                   : new GridIcon(kRefresh, 10, QSize(20, 20), AppColors::black);
        // The key as it is at the tap: a card keeps no copy of its servers,
        // which a refresh or an edit replaces without rebuilding the card.
        auto* refresh = new KeyPixelButton(refreshIcon, [this, id] {
            // If the key was removed in the meantime, the lookup finds nothing and the tap has no
            // effect.
            if (auto current = context().container().read(vpnKeysProvider).keyById(id))
                startDetached(_onRefresh(std::move(*current)), "KeysScreen refresh");
        });
        refresh->setObjectName("refreshButton");
        barRow->addWidget(refresh);
        barRow->addSpacing(6);
        auto* open = new KeyPixelButton(new GridIcon(kGear, 10, QSize(20, 20), AppColors::black), [this, id] { _open(id); });
        open->setObjectName("openButton");
        barRow->addWidget(open);
        cardColumn->addWidget(bar);

        cardColumn->addSpacing(20);
        auto* status = new QHBoxLayout;
        status->setSpacing(10);
        status->addStretch(1);
        status->addWidget(new Lamp(connected), 0, Qt::AlignVCenter);
        const QFont statusFont = AppFonts::font(AppFonts::robotoMono, 20);
        const QColor ink = AppColors::color(AppColors::inkDark);
        // The reissue notice shows only while the key is not connected; a connected key shows its
        // address even when it was reissued.
        if (!connected && key.reissuedAt()) {
            auto* reissued = new ShrinkToFitText(t.keyReissuedTitle(), statusFont, 14, 1);
            reissued->setColor(ink);
            reissued->setObjectName("statusText");
            status->addWidget(reissued, 0, Qt::AlignVCenter);
        } else {
            const QString shown =
                connected ? addressText(key, container.read(serverPingsProvider).of(key.id())) : t.disconnected();
            auto* text = new PaintedText(shown, {statusFont, ink, Qt::AlignLeading | Qt::AlignVCenter, false, 1});
            text->setObjectName("statusText");
            status->addWidget(text, 0, Qt::AlignVCenter);
        }
        status->addStretch(1);
        cardColumn->addLayout(status);

        auto* defaultHolder = new QWidget;
        auto* defaultLayout = new QHBoxLayout(defaultHolder);
        defaultLayout->setContentsMargins(20, 20, 20, 20);
        defaultLayout->addWidget(
            new DefaultButton(isDefault, [this, id] { startDetached(_setDefault(id), "KeysScreen default"); }));
        cardColumn->addWidget(defaultHolder);

        auto* cardHolder = new QWidget;
        auto* cardLayout = new QVBoxLayout(cardHolder);
        cardLayout->setContentsMargins(0, 0, 0, 12);
        cardLayout->addWidget(centredColumn(card, kCardMaxWidth));
        column->addWidget(cardHolder);
    }
    column->addStretch(1);
    _list = list;
    frame->setBody(verticalScroll(list), 0);
    return frame;
}

// Takes the key by value so that it lives in the coroutine across the wait. The id set is the
// guard against a second refresh of the same key, while different keys may refresh side by side.
QCoro::Task<void> KeysScreen::_onRefresh(VpnKey key) {
    const std::string id = key.id();
    if (isRefreshing(id)) co_return;
    QPointer<KeysScreen> self(this);
    // Entered before the rebuild, which reads the set to swap the icon for a spinner; the removal
    // after the wait comes before its rebuild for the same reason.
    _refreshing.insert(id);
    _maybeRebuild();
    auto refresh = refreshKeyWithFeedback(this, context(), key);
    co_await std::move(refresh);
    // The screen may have been closed during the wait, and its members, the id set among them, are
    // gone with it.
    if (!self) co_return;
    _refreshing.erase(id);
    _maybeRebuild();
}

void KeysScreen::_open(const std::string& keyId) {
    startDetached(context().navigator().push(AppRoutes::keyDetailsPath(QString::fromStdString(keyId))), "KeysScreen open");
}

// A null failure means the choice was accepted; nothing more is done here, since the provider's
// change reaches the cards through _keysWatch. The alert needs the screen as its parent, so a
// refusal that arrives after the screen has closed is not shown.
QCoro::Task<void> KeysScreen::_setDefault(std::string keyId) {
    QPointer<KeysScreen> self(this);
    auto choice = context().container().notifier(vpnKeysProvider).setDefaultKey(std::move(keyId));
    const FailurePtr failure = co_await std::move(choice);
    // Refused: the cards show the earlier default again, and the alert says why.
    if (!failure || !self) co_return;
    auto shown = showChangeRefused(this);
    co_await std::move(shown);
}

}  // namespace tovra
