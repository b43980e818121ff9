/*
 * Builds the VPN tab as a column of banners, a scrolling connection area and a location bar, and
 * keeps it in step with the providers it listens to. Most provider changes lead to _refresh, which
 * reads the current state again and hands it to the controls; a new delay round takes the shorter
 * way through _refreshLocation. Taps go the other way, to provider notifiers, routes and dialogs,
 * as detached tasks. _refresh also sets _shownKey, which the location, key refresh and mask
 * methods use, so it has to run before them.
 */
#include "tovra_vpn/presentation/mobile/screens/home/home_screen.h"

#include "async/start_detached.h"
#include "tovra_vpn/core/router/navigator.h"
#include "tovra_vpn/core/utils/app_logger.h"
#include "tovra_vpn/domain/entities/key_reissue_alert.h"
#include "tovra_vpn/l10n/gen/app_localizations.h"
#include "tovra_vpn/presentation/common/frame/circular_progress.h"
#include "tovra_vpn/presentation/common/key_feedback/key_refresh.h"
#include "tovra_vpn/presentation/common/key_feedback/key_reissue_ui.h"
#include "tovra_vpn/presentation/common/styles/pixel_image.h"
#include "tovra_vpn/presentation/common/url_launcher.h"
#include "tovra_vpn/presentation/common/frame/vpn_error_ui.h"
#include "tovra_vpn/presentation/common/widgets/app_dialogs.h"
#include "tovra_vpn/presentation/common/widgets/clear_layout.h"
#include "tovra_vpn/presentation/common/widgets/pixel_alert_dialog.h"
#include "tovra_vpn/presentation/mobile/screens/home/home_controls.h"
#include "tovra_vpn/presentation/mobile/screens/home/mask_dialog_opener.h"
#include "tovra_vpn/presentation/mobile/screens/settings/update_dialog_opener.h"
#include "tovra_vpn/presentation/mobile/widgets/screen_parts.h"
#include "tovra_vpn/presentation/providers/app_version_provider.h"
#include "tovra_vpn/presentation/providers/keys/connection_provider.h"
#include "tovra_vpn/presentation/providers/keys/key_reissue_provider.h"
#include "tovra_vpn/presentation/providers/keys/server_pings_provider.h"
#include "tovra_vpn/presentation/providers/keys/split_tunneling_available_provider.h"
#include "tovra_vpn/presentation/providers/keys/vpn_keys_provider.h"
#include "tovra_vpn/presentation/providers/links_provider.h"
#include "tovra_vpn/presentation/providers/split_tunneling_provider.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace tovra {

// Fits the call that _openMask makes: it takes the parent and the mask text, uses neither, and
// finishes right after logging, so the caller needs no special case.
QCoro::Task<void> maskDialogMissing(QWidget*, QString) {
    AppLogger::warning("the masking window is not available in this build", "Home");
    co_return;
}

namespace {

constexpr int kMaxWidth = 540;

}  // namespace

// The widgets are all made before the first listen call, because the callbacks use them without
// null checks.
HomeScreen::HomeScreen(const ScreenContext& context, QWidget* parent)
    : QWidget(parent), _context(context), _map(PixelImage::load(QStringLiteral("assets/Map.png"))) {
    setObjectName("HomeScreen");
    auto& container = _context.container();

    auto* column = columnOn(this, {}, 0);
    _banners = new QWidget;
    _banners->setObjectName("Banners");
    _bannerColumn = columnOn(_banners, {}, 0);
    column->addWidget(_banners);

    // The connection area: button, status, server and mask, its column
    // 35 % of the way below the middle of the free height.
    _areaContent = new QWidget;
    auto* areaColumn = columnOn(_areaContent, {}, 0);
    // Together with the stretch of 65 at the end this splits the free height 135 to 65. Of 200
    // spare pixels, 135 go above the button and 65 below, which is 67.5 % above, or (1 + 0.35) /
    // 2.
    areaColumn->addStretch(135);
    // The status given here is a placeholder; the _refresh at the end of the constructor sets the
    // real one.
    _button = new ConnectionButton(VpnConnectionStatus::disconnected, [this] { pressConnection(); });
    _button->setObjectName("ConnectionButton");
    auto* buttonRow = new QHBoxLayout;
    buttonRow->addStretch(1);
    buttonRow->addWidget(_button);
    buttonRow->addStretch(1);
    areaColumn->addLayout(buttonRow);
    areaColumn->addSpacing(24);
    _status = new StatusText;
    areaColumn->addWidget(_status);
    areaColumn->addSpacing(6);
    auto* server = new AreaLine("ServerLine");
    // The server line is for reading only: it takes no focus, and the mouse passes through it.
    server->setFocusPolicy(Qt::NoFocus);
    server->setAttribute(Qt::WA_TransparentForMouseEvents);
    _server = server;
    areaColumn->addWidget(_server);
    auto* mask = new AreaLine("MaskLine");
    mask->setCursor(Qt::PointingHandCursor);
    connect(mask, &QAbstractButton::clicked, this, [this] { _openMask(); });
    _mask = mask;
    areaColumn->addSpacing(6);
    areaColumn->addWidget(_mask);
    // Despite its name, _refresh shows this gap while there is no connection, when the server and
    // mask lines are hidden.
    _connectedGap = new QWidget;
    _connectedGap->setFixedHeight(12);
    areaColumn->addWidget(_connectedGap);
    areaColumn->addSpacing(12);
    areaColumn->addStretch(65);
    auto* scroll = verticalScroll(_areaContent);
    // The scroll area fills its content by default; the map shows through.
    _areaContent->setAutoFillBackground(false);
    _area = scroll;
    column->addWidget(_area, 1);

    // The location bar and the refresh square.
    _bar = new QWidget;
    _bar->setObjectName("LocationBarRow");
    auto* barRow = new QHBoxLayout;
    barRow->setContentsMargins(0, 0, 0, 0);
    barRow->setSpacing(0);
    auto* bar = new LocationBarButton([this] { _openLocations(); });
    bar->setObjectName("LocationBar");
    _locationButton = bar;
    // The refresh is a coroutine that outlasts the click, so it is started detached; _refreshKey
    // itself turns away a second start.
    auto* refresh = new RefreshLocationButton([this] {
        startDetached(_refreshKey(), "HomeScreen refresh");
    });
    refresh->setObjectName("RefreshButton");
    _refreshButton = refresh;
    // A child of the refresh button, so it moves and dies with it. The offset of 19 centres 22 px
    // in the 60 px square.
    _refreshSpinner = new CircularProgress(22, 2, Qt::white, refresh);
    _refreshSpinner->setGeometry(19, 19, 22, 22);
    // Lets clicks on the spinner fall through to the button below it.
    _refreshSpinner->setAttribute(Qt::WA_TransparentForMouseEvents);
    _refreshSpinner->hide();
    barRow->addWidget(bar, 1);
    barRow->addWidget(refresh);
    auto* barInner = new QWidget;
    barInner->setLayout(barRow);
    auto* barHolder = centredColumn(barInner, kMaxWidth);
    auto* barColumn = columnOn(_bar, {0, 10, 0, 0}, 0);
    barColumn->addWidget(barHolder);
    column->addWidget(_bar);

    // The callbacks here and below capture this, so none of the subscriptions may outlive the
    // screen.
    _connectionWatch = container.listen(connectionProvider,
                                        [this](const VpnConnectionState* previous, const VpnConnectionState& next) {
                                            _onConnectionChanged(previous, next);
                                        });
    _keysWatch = container.listen(vpnKeysProvider, [this](const VpnKeysState*, const VpnKeysState&) { _refresh(); });
    // A delay round changes what the tab shows only where the best server
    // stands in for the one in use.
    _pingsWatch = container.listen(serverPingsProvider, [this](const ServerPingsState* previous,
                                                               const ServerPingsState& next) {
        if (!_shownKey) return;
        const VpnConnectionState connection = _context.container().read(connectionProvider);
        if (!homeShowsBestLocation(connection, _shownKey)) return;
        const std::string& id = _shownKey->id();
        // A round reports on many servers. Unless the delays of the shown key itself changed,
        // there is nothing new to draw.
        if (previous && next.of(id) == previous->of(id)) return;
        _refreshLocation(connection);
    });
    _splitWatch = container.listen(splitTunnelingProvider,
                                   [this](const SplitTunnelingState* previous, const SplitTunnelingState& next) {
                                       // The banner depends on the switch alone, so other changes
                                       // to the split tunnelling state are passed over.
                                       if (!previous || previous->enabled != next.enabled) _refresh();
                                   });
    _splitAvailableWatch = container.listen(splitTunnelingAvailableProvider, [this](const bool*, const bool&) { _refresh(); });
    _versionWatch = container.listen(appVersionProvider, [this](const AppVersionState*, const AppVersionState&) { _refresh(); });
    _alertWatch = container.listen(keyReissueAlertProvider,
                                   [this](const std::optional<KeyReissueAlert>*, const std::optional<KeyReissueAlert>& next) {
                                       _onReissueAlert(next);
                                   });
    // Brings the first state to the screen. It has to come last, as it needs all the widgets and
    // builds the first banners.
    _refresh();
}

HomeScreen::~HomeScreen() = default;

// The casts here and in the refresh methods rest on the constructor, which puts exactly these
// types into the members.
QString HomeScreen::statusLabel() const { return static_cast<StatusText*>(_status)->label(); }
// isVisible also takes the ancestors into account, so the result is empty while the screen itself
// is hidden, even when connected.
QString HomeScreen::serverLine() const { return _server->isVisible() ? static_cast<AreaLine*>(_server)->text() : QString(); }
QString HomeScreen::maskLine() const { return _mask->isVisible() ? static_cast<AreaLine*>(_mask)->text() : QString(); }

// Each item of the column is a holder made by _rebuildBanners with the real button deeper inside,
// hence the search among its children. The names come out in the order shown.
QStringList HomeScreen::bannerNames() const {
    QStringList names;
    for (int i = 0; i < _bannerColumn->count(); ++i)
        if (QWidget* holder = _bannerColumn->itemAt(i)->widget())
            for (auto* button : holder->findChildren<QAbstractButton*>()) names << button->objectName();
    return names;
}

QAbstractButton* HomeScreen::banner(const QString& name) const {
    // Searches through the holders too and gives null when no such banner is on show.
    return _banners->findChild<QAbstractButton*>(name);
}

void HomeScreen::pressConnection() {
    auto& container = _context.container();
    const VpnConnectionState state = container.read(connectionProvider);
    // The button already ignores taps while busy, but the retry of the reissue dialog calls this
    // method directly and needs the check as well.
    if (isBusyStatus(state.status())) return;
    auto& connection = container.notifier(connectionProvider);
    if (state.status() == VpnConnectionStatus::connected) {
        startDetached(connection.disconnect(), "HomeScreen disconnect");
        return;
    }
    // Always the default key, not the one shown.
    const auto key = container.read(vpnKeysProvider).defaultKey();
    // Without a default key there is nothing to connect to, and the press has no effect.
    if (!key) return;
    startDetached(connection.connect(*key), "HomeScreen connect");
}

// Can be called at any time and as often as needed, since it works from the current provider state
// and not from what changed.
void HomeScreen::_refresh() {
    auto& container = _context.container();
    const VpnConnectionState connection = container.read(connectionProvider);
    // The holder's own state, not a copy of it; the key kept shares its servers.
    const auto keysState = container.notifier(vpnKeysProvider).statePtr();
    const VpnKeysState& keys = *keysState;
    const VpnKey* shown = homeShownKey(keys, connection);
    // A copy is stored because the pointer is good only as long as the state it came from, while
    // _shownKey is read by later taps and provider callbacks.
    _shownKey = shown ? std::optional<VpnKey>(*shown) : std::nullopt;
    const bool connected = connection.status() == VpnConnectionStatus::connected;

    _button->setStatus(connection.status());
    static_cast<StatusText*>(_status)->setStatus(connection.status());
    // Must come after _shownKey is set, as it takes the key from there and not from its arguments.
    _refreshLocation(connection);
    _server->setVisible(connected);
    _mask->setVisible(connected);
    _connectedGap->setVisible(!connected);

    const bool splitAvailable = container.read(splitTunnelingAvailableProvider);
    const bool splitEnabled = container.read(splitTunnelingProvider).enabled;
    const bool update = container.notifier(appVersionProvider).hasOptionalUpdate();
    const HomeBanners banners = homeBanners(splitAvailable, splitEnabled, keys, update);
    // A rebuild replaces the banner widgets, so it waits for a real change in one of the three
    // flags. This matters because every resize step comes through here. _bannersBuilt forces the
    // first build, even when no banner is wanted.
    if (!_bannersBuilt || banners.splitTunneling != _shownBanners.splitTunneling ||
        banners.grace != _shownBanners.grace || banners.update != _shownBanners.update) {
        _shownBanners = banners;
        _rebuildBanners();
    }
    // The bar's bottom margin follows the window's shortest side.
    const QWidget* top = window();
    // The shorter side tells a phone from a larger window whichever way it is turned: 390 by 844
    // gives 390 and no margin, 800 by 620 gives 620 and a margin of 20 px.
    const int shortest = top ? std::min(top->width(), top->height()) : 0;
    _bar->layout()->setContentsMargins(0, 10, 0, shortest >= 600 ? 20 : 0);
}

ServerPings HomeScreen::_shownPings() const {
    // No key means no delays, and the helpers that take the result get an empty set.
    if (!_shownKey) return {};
    return _context.container().read(serverPingsProvider).of(_shownKey->id());
}

// Sets the texts of the server and mask lines even while they are hidden, so they are right as
// soon as _refresh shows them. The caller passes its own connection state in, which keeps one
// refresh working from a single snapshot.
void HomeScreen::_refreshLocation(const VpnConnectionState& connection) {
    const ServerPings pings = _shownPings();
    static_cast<AreaLine*>(_server)->setText(homeServerAddress(connection, _shownKey, pings));
    static_cast<AreaLine*>(_mask)->setText(AppLocalizations::of().maskedLabel() + ": " +
                                           homeMaskText(connection, _shownKey, pings));
    _location = homeLocationLook(AppLocalizations::of(), connection, _shownKey, pings);
    static_cast<LocationBarButton*>(_locationButton)->setLook(_location);
}

// Builds from _shownBanners, so the caller has to update that first. The order of the blocks below
// is the order on the screen.
void HomeScreen::_rebuildBanners() {
    _bannersBuilt = true;
    clearLayout(_bannerColumn);
    const auto& t = AppLocalizations::of();
    // The holder carries the 16 px margins at the top and sides, so an absent banner leaves no gap
    // behind. bannerNames counts on this nesting.
    auto add = [this](QAbstractButton* banner) {
        auto* holder = new QWidget;
        auto* layout = columnOn(holder, {16, 16, 16, 0}, 0);
        layout->addWidget(centredColumn(banner, kMaxWidth));
        _bannerColumn->addWidget(holder);
    };
    if (_shownBanners.splitTunneling)
        add(new HomeBanner("SplitTunnelingBanner", "assets/tunnel_icon.png", t.splitTunnelingTitle(),
                           t.splitTunnelingEnabledBadge(), std::nullopt, [this] {
                               startDetached(_context.navigator().push("/split-tunneling/apps"),
                                             "HomeScreen split tunnelling");
                           }));
    if (_shownBanners.grace)
        add(new HomeBanner("GraceBanner", "assets/alert.webp", t.graceBannerTitle(), std::nullopt, t.graceBannerMore(),
                           [this] {
                               // The links are read at the tap, not when the banner is built, so a
                               // later change to them is picked up without a rebuild.
                               const AppLinks links = _context.container().read(linksProvider);
                               startDetached(showGraceTariffDialog(this, *_context.platform().urlLauncher,
                                                                   QString::fromStdString(links.botLink),
                                                                   QString::fromStdString(links.buyLink)),
                                             "HomeScreen grace tariff");
                           }));
    if (_shownBanners.update) add(new UpdateClientButton([this] { _openUpdate(); }));
}

void HomeScreen::_onConnectionChanged(const VpnConnectionState* previous, const VpnConnectionState& next) {
    // The controls take on the new state first, so a dialog opened below appears over a screen
    // that is already up to date.
    _refresh();
    const std::optional<VpnErrorCode> before = previous ? previous->errorCode() : std::nullopt;
    // An error is reported when it appears. Further changes of state that still carry the same
    // code pass without a second dialog.
    if (!next.errorCode() || next.errorCode() == before) return;
    // Copied out before the error is cleared, because next is a reference to state that clearError
    // is about to replace.
    const VpnErrorCode code = *next.errorCode();
    auto& connection = _context.container().notifier(connectionProvider);
    // Cleared first, so the same code can be reported again.
    connection.clearError();
    if (code == VpnErrorCode::keyReissued) {
        // The dialog may still hold the retry action after the screen is gone; the guarded pointer
        // then turns it into a no-op.
        QPointer<HomeScreen> self(this);
        KeyReissueFeedbackOptions options;
        options.onRetry = [self] {
            if (self) self->pressConnection();
        };
        // A reissued key gets its own dialog with the failure details and a retry; all other codes
        // share the plain error dialog below.
        startDetached(showKeyReissueFeedback(this, _context, connection.lastPrepareFailure(), std::move(options)),
                      "HomeScreen reissue feedback");
        return;
    }
    startDetached(showAppErrorDialog(this, vpnErrorText(AppLocalizations::of(), code)), "HomeScreen error dialog");
}

void HomeScreen::_onReissueAlert(const std::optional<KeyReissueAlert>& alert) {
    if (!alert) return;
    // Copied first, since alert refers to the provider's value and the next step empties it.
    const KeyReissueAlert shown = *alert;
    auto& container = _context.container();
    // Takes the alert off the provider before judging it, so it is used up even when the checks
    // below drop it. The empty value that follows is turned away by the first line of this method.
    container.notifier(keyReissueAlertProvider).setState(std::nullopt);
    auto& connection = container.notifier(connectionProvider);
    // The alert concerns a live connection. If that has ended, or now runs on another key, showing
    // it would mislead the user.
    if (connection.state().status() != VpnConnectionStatus::connected) return;
    if (connection.activeKeyId() != shown.keyId) return;
    startDetached(showKeyReissueFeedback(this, _context, shown.failure), "HomeScreen reissue alert");
}

// The list of locations opens just while connected; in any other status, the busy ones included, a
// notice with a single OK button explains why.
void HomeScreen::_openLocations() {
    if (_context.container().read(connectionProvider).status() == VpnConnectionStatus::connected) {
        startDetached(_context.navigator().push("/locations"), "HomeScreen locations");
        return;
    }
    const auto& t = AppLocalizations::of();
    QList<PixelAlertAction> actions;
    actions << PixelAlertAction{t.ok(), std::nullopt, DialogRoute::closer(this)};
    startDetached(showPixelAlert(this, t.locations(), t.locationsWithoutConnection(), actions, true, false),
                  "HomeScreen locations notice");
}

QCoro::Task<void> HomeScreen::_refreshKey() {
    // _refreshing is set before the first suspension, so a second tap during a running refresh
    // ends here.
    if (!_shownKey || _refreshing) co_return;
    // The wait below can outlast the screen. This pointer is a local of the coroutine and can
    // still be asked afterwards, when the members may be gone.
    QPointer<HomeScreen> self(this);
    _refreshing = true;
    static_cast<RefreshLocationButton*>(_refreshButton)->setBusy(true);
    _refreshSpinner->show();
    co_await refreshKeyWithFeedback(this, _context, *_shownKey);
    // From here on the members are used again, so a deleted screen has to leave first.
    if (!self) co_return;
    _refreshing = false;
    static_cast<RefreshLocationButton*>(_refreshButton)->setBusy(false);
    _refreshSpinner->hide();
}

void HomeScreen::_openUpdate() {
    const auto url = _context.container().notifier(appVersionProvider).downloadUrl();
    // Without a download address there is nothing to offer, and the tap does nothing.
    if (!url || url->empty()) return;
    // The opener comes from a provider, so this screen does not depend on the dialog's own code;
    // _openMask does the same.
    const UpdateDialogOpener open = _context.container().read(updateDialogOpenerProvider);
    startDetached(open(this, QString::fromStdString(*url)), "HomeScreen update dialog");
}

void HomeScreen::_openMask() {
    const VpnConnectionState connection = _context.container().read(connectionProvider);
    const MaskDialogOpener open = _context.container().read(maskDialogOpenerProvider);
    // Works out the text anew at the tap with the helper that fills the mask line, but without the
    // label that the line puts in front.
    startDetached(open(this, homeMaskText(connection, _shownKey, _shownPings())), "HomeScreen mask");
}

void HomeScreen::paintEvent(QPaintEvent*) {
    if (_map.isNull()) return;
    QPainter painter(this);
    // Keeps the map's pixels hard-edged when it is enlarged.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    const QSizeF image = _map.size();
    QRectF target;
    if (width() > height()) {
        // In landscape the map is scaled until it covers the whole screen, then centred, and the
        // overhang is cut off. An image of 1000 by 500 on a screen of 1200 by 800 becomes 1600 by
        // 800 and starts at -200.
        const QSizeF cover = image.scaled(size(), Qt::KeepAspectRatioByExpanding);
        target = QRectF((width() - cover.width()) / 2, (height() - cover.height()) / 2, cover.width(), cover.height());
    } else {
        // A box from 90 px above the top to the bottom, filled by height;
        // horizontal alignment -0.5.
        const qreal boxHeight = height() + 90;
        const qreal scaledWidth = image.width() * boxHeight / image.height();
        // An alignment of -0.5 puts (1 - 0.5) / 2, a quarter, of the spare width on the left. On a
        // 400 by 800 screen a 1000 by 500 image is drawn 1780 by 890; the spare width is -1380, so
        // it starts at -345 and loses more on the right.
        target = QRectF((width() - scaledWidth) * 0.25, -90, scaledWidth, boxHeight);
    }
    painter.drawImage(target, _map);
}

void HomeScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Needed for the bar's bottom margin, which depends on the window size. The banners stay as
    // they are unless their flags changed.
    _refresh();
}

void HomeScreen::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        // The banners got their texts when they were built, so they must be made again in the new
        // language even though their flags are the same. The lines and the location bar get fresh
        // texts from the refresh itself.
        _bannersBuilt = false;
        _refresh();
    }
}

}  // namespace tovra
