/*
 * Builds the root widget of the Windows app and ties it to the container's state. The constructor
 * sets up texts and layout direction, then the navigator, then the gates around it, then the
 * listeners, and only then opens the first route. After that two listeners drive it: a new locale
 * value swaps the texts and direction and rebuilds the pages, and a connection change goes to the
 * rating statistics.
 */
#include "tovra_vpn/presentation/windows/windows_app.h"

#include "async/next_turn.h"
#include "async/start_detached.h"
#include "tovra_vpn/core/router/navigator.h"
#include "tovra_vpn/core/router/root_navigator_key.h"
#include "tovra_vpn/core/utils/app_logger.h"
#include "tovra_vpn/domain/entities/app_language.h"
#include "tovra_vpn/domain/repositories/csat_repository.h"
#include "tovra_vpn/l10n/localization_scope.h"
#include "tovra_vpn/presentation/common/platform/deep_link_receiver.h"
#include "tovra_vpn/presentation/common/styles/app_colors.h"
#include "tovra_vpn/presentation/providers/keys/connection_provider.h"
#include "tovra_vpn/presentation/providers/csat_repository_provider.h"
#include "tovra_vpn/presentation/providers/framework/provider_container.h"
#include "tovra_vpn/presentation/providers/settings_provider.h"
#include "tovra_vpn/presentation/windows/gates/deeplink_auth_gate.h"
#include "tovra_vpn/presentation/windows/gates/forbidden_version_gate.h"
#include "tovra_vpn/presentation/windows/provider_deeplink_auth_control.h"
#include "tovra_vpn/presentation/windows/provider_shell_connection.h"
#include "tovra_vpn/presentation/windows/windows_forbidden_overlay.h"
#include "tovra_vpn/presentation/windows/windows_startup_gate.h"
#include "tovra_vpn/routes/router_provider.h"

#include <QApplication>
#include <QVBoxLayout>

#include <chrono>

namespace tovra {

namespace {

// A code that fromCode does not know falls back to English, so callers always have a language.
AppLanguage languageFor(const std::string& code) { return AppLanguage::fromCode(code).value_or(AppLanguage::en); }

}  // namespace

// One change can report both a finished session and an error. A session counts when the state
// leaves connected and the previous state holds a connection time; with no previous state there is
// none to end.
void _trackCsatEvents(CsatRepository& repository, const VpnConnectionState* previous, const VpnConnectionState& next,
                      const DateTime& now) {
    if (previous && previous->status() == VpnConnectionStatus::connected &&
        next.status() != VpnConnectionStatus::connected && previous->connectedAt()) {
        // Connected at 12:00:00 and left at 12:01:30 gives 90,000,000 microseconds, passed on as
        // 90,000 milliseconds; the cast drops any fraction.
        const auto micros = now.microsecondsSinceEpoch() - previous->connectedAt()->microsecondsSinceEpoch();
        startDetached(repository.recordSuccessfulSession(
                          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::microseconds(micros))),
                      "recordSuccessfulSession");
    }
    // An error counts when its code first appears or differs from the previous one, so further
    // states with the same code are not counted again.
    if (next.errorCode() && (!previous || previous->errorCode() != next.errorCode())) {
        startDetached(repository.recordVpnError(), "recordVpnError");
    }
}

WindowsApp::WindowsApp(ProviderContainer& container, UiClock& clock, PlatformServices platform, QWidget* parent)
    : QWidget(parent), _container(container), _router(container.read(routerProvider)) {
    const std::string code = container.read(localeProvider);
    // The locale is built from the matched language's own code, not from the stored string, so an
    // unknown code gives English here too.
    _texts = std::make_unique<LocalizationScope>(AppLocale(QString::fromStdString(std::string(languageFor(code).code()))));
    QApplication::setLayoutDirection(languageFor(code).textDirection() == TextDirection::rightToLeft ? Qt::RightToLeft
                                                                                                  : Qt::LeftToRight);
    // When this widget is embedded in another window, that window gets the title as well.
    if (window() != this) window()->setWindowTitle(QStringLiteral("Tovra VPN"));
    setWindowTitle(QStringLiteral("Tovra VPN"));

    _navigator = new Navigator(*_router, container, clock, platform);
    rootNavigatorKey().attach(_navigator);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(wrapInGates(clock, platform));

    _subscriptions.push_back(container.listen(localeProvider, [this](const std::string*, const std::string& next) {
        applyLanguage(next);
    }));
    // Rating statistics follow every change of the connection, not the
    // state present when the listener is installed.
    _subscriptions.push_back(container.listen(
        connectionProvider, [&container](const VpnConnectionState* previous, const VpnConnectionState& next) {
            _trackCsatEvents(*container.read(csatRepositoryProvider), previous, next, DateTime::now());
        }));
    _navigator->go(QStringLiteral("/"));
}

WindowsApp::~WindowsApp() = default;

// Outermost first: the forbidden-version gate, the sign-in-by-link gate, the
// Windows start-up gate. Each shows its child unchanged while it has nothing
// to show.
QWidget* WindowsApp::wrapInGates(UiClock& clock, const PlatformServices& platform) {
    // Built from the inside out: the navigator goes into the start-up gate, and each later gate
    // takes the one before it as its child. The overlay is passed as a factory, so none is created
    // here.
    auto* connection = new ProviderShellConnection(_container, this);
    auto* startup = new WindowsStartupGate(_container, _navigator,
                                           {platform.window, platform.tray, connection, &clock, platform.urlLauncher, nullptr});
    auto* auth = new ProviderDeeplinkAuthControl(_container, this);
    auto* signIn = new DeeplinkAuthGate(*auth, platform.deepLinks, startup);
    auto* forbidden =
        new ForbiddenVersionGate(_container, signIn, AppColors::barrierDim,
                                 [](QWidget*, ProviderContainer& container) { return new WindowsForbiddenOverlay(container); });
    // The link this process was started with counts as one handed over later.
    if (platform.deepLinks) {
        if (std::optional<QUrl> link = platform.deepLinks->takeInitialLink()) {
            // This runs inside the constructor, before the listeners and the first route are in
            // place, so the signal waits for the next turn. The lambda holds its own copy of the
            // link, as the local one is gone by then.
            onNextTurn(platform.deepLinks,
                       [links = platform.deepLinks, link = *link] { emit links->linkReceived(link); });
        }
    }
    return forbidden;
}

QString WindowsApp::languageCode() const { return _texts->locale().languageCode(); }

void WindowsApp::applyLanguage(const std::string& code) {
    const AppLanguage language = languageFor(code);
    _texts->setLocale(AppLocale(QString::fromStdString(std::string(language.code()))));
    QApplication::setLayoutDirection(language.textDirection() == TextDirection::rightToLeft ? Qt::RightToLeft
                                                                                          : Qt::LeftToRight);
    // Comes last, so that rebuilt pages find the new texts and direction in place.
    _navigator->rebuildPages();
}

}  // namespace tovra
