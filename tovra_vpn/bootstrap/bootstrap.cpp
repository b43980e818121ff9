/*
 * Runs the start-up steps as coroutines in a fixed order: configuration, log, state container,
 * platform detection, window and tray, then the keys and settings holders. Each step relies on the
 * ones before it, as when the container has to exist before a holder can be read from it.
 * Exceptions from the link scheme, the firewall rules and the two holder reads are logged and
 * start-up goes on. An exception from the window or tray calls passes through the awaited task to
 * the caller, who then gets no container.
 */
#include "tovra_vpn/bootstrap/bootstrap.h"

#include "async/error_text.h"
#include "async/start_detached.h"
#include "tovra_vpn/core/config/app_config.h"
#include "tovra_vpn/core/config/platform_config.h"
#include "tovra_vpn/core/utils/app_logger.h"
#include "tovra_vpn/presentation/common/platform/tray_service.h"
#include "tovra_vpn/presentation/common/platform/window_service.h"
#include "tovra_vpn/presentation/providers/platform_config_provider.h"
#include "tovra_vpn/presentation/providers/framework/provider_container.h"
#include "tovra_vpn/presentation/providers/settings_provider.h"
#include "tovra_vpn/presentation/providers/keys/vpn_keys_provider.h"

#include <QColor>

#include <exception>
#include <string>

namespace tovra {

namespace {

constexpr std::string_view kTag = "Bootstrap";

}  // namespace

// A returned failure text and a thrown exception both end up in `failure` and share one log entry;
// an empty value means success.
QCoro::Task<void> registerUrlProtocol(const StartupPlatform& platform) {
    if (!platform.hasUrlSchemeRegistry) {
        AppLogger::warning("No registry on this system: the link scheme is not registered", "Deeplink");
        co_return;
    }
    std::optional<std::string> failure;
    try {
        // An unset function is reported as a failure of its own, as calling it would only throw
        // std::bad_function_call.
        failure = platform.registerUrlScheme ? platform.registerUrlScheme() : std::string("no registry service");
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    if (failure) AppLogger::error("не удалось зарегистрировать схему ссылки", "Deeplink", *failure, "registerUrlProtocol");
}

namespace detail {

// Needs `window`, `tray` and `executableDir` to be set. Only the firewall step at the end has its
// own catch.
QCoro::Task<void> _initWindows(StartupPlatform& platform) {
    co_await registerUrlProtocol(platform);

    WindowService& window = *platform.window;
    window.ensureInitialized();
    window.setTitleBarNormal();
    // The window is brought back to its normal state first, so that the size and position below
    // apply to that state.
    if (window.isFullScreen()) window.leaveFullScreen();
    if (window.isMaximized()) window.unmaximize();
    if (window.isMinimized()) window.restore();
    window.setSize(QSize(393, 752));
    // Centring depends on the size, so it comes after setSize.
    window.centerOnPointerScreen();
    // The minimum width equals the starting width, while the height may shrink from 752 to 600.
    window.setMinimumSize(QSize(393, 600));
    window.setBackgroundColor(QColor(0, 0, 0, 0));
    window.setSkipTaskbar(false);
    window.setTitle(QStringLiteral("Tovra VPN"));
    window.show();
    window.focus();
    window.setPreventClose(true);

    const std::string exeDir = platform.executableDir();
    // With the folder C:\App and the default separator the icon path becomes
    // C:\App\assets\app_icon.ico.
    const std::string sep(1, platform.separator);
    platform.tray->setIcon(QString::fromStdString(exeDir + sep + "assets" + sep + "app_icon.ico"));
    platform.tray->setToolTip(QStringLiteral("Tovra VPN"));
    AppLogger::info("Window Manager инициализирован", kTag);

    // The client starts without the rules if this fails. An unset `ensureFirewallRules` throws as
    // well and is logged here.
    try {
        const std::string libWin = exeDir + sep + "lib_win" + sep;
        platform.ensureFirewallRules(libWin + "sing-box.exe", libWin + "xray.exe");
        AppLogger::info("Правила брандмауэра обновлены", kTag);
    } catch (...) {
        AppLogger::error("Не удалось настроить правила брандмауэра", kTag, std::current_exception());
    }
}

// Reading the holder creates it and starts its load; the end of that load is not awaited here.
QCoro::Task<void> _preloadKeys(ProviderContainer& container, const StartupPlatform& platform) {
    try {
        if (platform.readKeysHolder) {
            platform.readKeysHolder(container);
        } else {
            (void)container.read(vpnKeysProvider);
        }
        AppLogger::info("Ключи загружены", kTag);
    } catch (...) {
        AppLogger::error("Ошибка загрузки ключей", kTag, std::current_exception());
    }
    co_return;
}

// Likewise only starts the load. VirerOvuApp keeps its loading view until the settings report that
// they are loaded.
QCoro::Task<void> _preloadSettings(ProviderContainer& container) {
    try {
        (void)container.read(settingsProvider);
        AppLogger::info("Настройки загружены", kTag);
    } catch (...) {
        AppLogger::error("Ошибка загрузки настроек", kTag, std::current_exception());
    }
    co_return;
}

}  // namespace detail

// `platform` is held by reference across every suspension, so it must outlive the returned task.
QCoro::Task<std::unique_ptr<ProviderContainer>> bootstrap(StartupPlatform& platform) {
    AppConfig::initialize(AppConfigSource::fromBuild());
    co_await AppConfig::initInstallSource();
    if (platform.logSinks) AppLogger::setSinks(*platform.logSinks);
    if (platform.logDirectory) {
        co_await AppLogger::initialize(*platform.logDirectory);
    } else {
        co_await AppLogger::initialize();
    }
    // A task started without waiting that fails goes to the file the user
    // sends in: a Windows GUI build shows the developer output only to a
    // debugger.
    setDetachedErrorSink([](std::string_view what, std::string_view error) {
        AppLogger::error("Detached task " + std::string(what) + " failed", "Async", error);
    });
    AppLogger::info("Запуск приложения", kTag);
    AppLogger::info("Окружение: " + toString(AppConfig::environment()), kTag);

    // The overrides go in at construction, so they are in place before the first provider is read.
    // The container lives on the heap, so references to it stay valid when the pointer is handed
    // to the caller.
    auto container = std::make_unique<ProviderContainer>(platform.overrides);
    const PlatformConfig config = co_await container->future(platformConfigProvider);
    AppLogger::info("Платформа: " + toString(config.platformType()), kTag);

    co_await detail::_initWindows(platform);

    // Both holders are created before either is awaited, keys first.
    auto keys = detail::_preloadKeys(*container, platform);
    // A QCoro task runs as soon as it is called, up to its first suspension. The two preload tasks
    // have none, so both reads are over before the awaits below.
    auto settings = detail::_preloadSettings(*container);
    co_await keys;
    co_await settings;

    AppLogger::info("Инициализация завершена", kTag);
    co_return container;
}

}  // namespace tovra
