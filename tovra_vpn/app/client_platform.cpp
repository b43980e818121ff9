/*
 * Builds the desktop client's platform objects and fills in the start-up hooks that bootstrap code
 * calls later. One struct owns the window and services; both services() and the start-up part hand
 * out plain pointers into it, so it must outlive their users. The hooks are closures, so
 * registering the link scheme, adding firewall rules and looking up the folder happen when they
 * are called, not while the platform is being made.
 */
#include "tovra_vpn/app/client_platform.h"

#include "tovra_vpn/platform/windows/tovra_dll.h"
#include "tovra_vpn/platform/windows/win_paths.h"
#include "tovra_vpn/platform/windows/windows_platform.h"
#include "tovra_vpn/presentation/common/platform/local_deep_link_receiver.h"
#include "tovra_vpn/presentation/common/platform/camera_scanner.h"
#include "tovra_vpn/presentation/common/platform/qt_clipboard.h"
#include "tovra_vpn/presentation/common/platform/qt_file_picker.h"
#include "tovra_vpn/presentation/common/platform/qt_tray_service.h"
#include "tovra_vpn/presentation/common/platform/qt_window_service.h"
#include "tovra_vpn/presentation/common/url_launcher.h"
#include "tovra_vpn/presentation/windows/widgets/obfuscation_dialog.h"
#include "tovra_vpn/presentation/mobile/screens/home/mask_dialog_opener.h"
#include "tovra_vpn/presentation/mobile/screens/settings/update_dialog_opener.h"
#include "tovra_vpn/presentation/windows/widgets/windows_update_dialog.h"
#include "debug_output.h"
#include "url_scheme.h"

#include <QCoreApplication>
#include <QDir>

namespace tovra {

// Defined here because the header only forward-declares most of the owned classes, and unique_ptr
// needs the complete type to delete its object.
ClientPlatform::~ClientPlatform() = default;

PlatformServices ClientPlatform::services() const {
    // Filled by position, so the order must follow the fields of PlatformServices. Ownership stays
    // with this struct.
    return {windowService.get(), tray.get(), deepLinks.get(), urlLauncher.get(), clipboard.get(), camera.get(),
            filePicker.get()};
}

std::unique_ptr<ClientPlatform> makeClientPlatform(std::unique_ptr<LocalDeepLinkReceiver> deepLinks) {
    auto platform = std::make_unique<ClientPlatform>();
    platform->window = std::make_unique<QWidget>();
    // Keeps a plain pointer to the window. The struct declares the window first, so it is
    // destroyed after the services that use it.
    platform->windowService = std::make_unique<QtWindowService>(platform->window.get());
    platform->tray = std::make_unique<QtTrayService>();
    platform->deepLinks = std::move(deepLinks);
    platform->urlLauncher = std::make_unique<DesktopUrlLauncher>();
    platform->clipboard = std::make_unique<QtClipboard>();
    platform->camera = std::make_unique<UnavailableCameraScanner>();
    platform->filePicker = std::make_unique<QtFilePicker>(platform->window.get());

    StartupPlatform& startup = platform->startup;
    startup.window = platform->windowService.get();
    startup.tray = platform->tray.get();
    startup.hasUrlSchemeRegistry = win32::hasUrlSchemeRegistry();
    startup.registerUrlScheme = []() -> std::optional<std::string> {
        // The link program beside the client runs as the user: a link opened
        // while the client runs reaches it without an elevation prompt.
        const QString program =
            QDir::toNativeSeparators(QCoreApplication::applicationDirPath() + QStringLiteral("/tovra_vpn_link.exe"));
        // toStdString() yields UTF-8, so an install folder with non-ASCII letters is passed on as
        // UTF-8 bytes.
        return win32::registerUrlScheme("virerovu", "Tovra VPN", program.toStdString());
    };
    // Not stored in ClientPlatform: the two closures below share ownership, and the object lives
    // as long as either of them or a copy does.
    std::shared_ptr<WindowsPlatform> windows = makeWindowsPlatform();
    startup.ensureFirewallRules = [windows](const std::string& singBox, const std::string& xray) {
        windows->native.ensureFirewallRules(singBox, xray);
    };
    startup.executableDir = [windows] { return windows->paths.baseDir(); };
    startup.separator = QDir::separator().toLatin1();
    startup.logSinks = AppLoggerSinks::standard([](const std::string& text) { win32::writeDebugOutput(text); });
    // The shell's windows that screens open.
    startup.overrides = {
        updateDialogOpenerProvider.overrideWith([](Ref& ref) -> UpdateDialogOpener {
            // Holds the container's address, not the Ref, which is only a parameter of this call.
            // The opener must therefore not be used after its container is gone.
            return [container = &ref.container()](QWidget* context, QString url) {
                return showWindowsUpdateDialog(*container, context, std::move(url));
            };
        }),
        maskDialogOpenerProvider.overrideWithValue(
            MaskDialogOpener([](QWidget* context, QString mask) { return showObfuscationDialog(context, mask); })),
    };
    return platform;
}

}  // namespace tovra
