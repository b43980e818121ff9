#pragma once

#include "tovra_vpn/bootstrap/startup_platform.h"
#include "tovra_vpn/presentation/common/platform/platform_services.h"

#include <QUrl>
#include <QWidget>

#include <memory>
#include <optional>

namespace tovra {

class CameraScanner;
class LocalDeepLinkReceiver;
class QtClipboard;
class QtFilePicker;
class QtTrayService;
class QtWindowService;
class UrlLauncher;

// The client's platform objects, all made in makeClientPlatform().
struct ClientPlatform {
    std::unique_ptr<QWidget> window;
    std::unique_ptr<QtWindowService> windowService;
    std::unique_ptr<QtTrayService> tray;
    std::unique_ptr<LocalDeepLinkReceiver> deepLinks;
    std::unique_ptr<UrlLauncher> urlLauncher;
    std::unique_ptr<QtClipboard> clipboard;
    std::unique_ptr<CameraScanner> camera;
    std::unique_ptr<QtFilePicker> filePicker;
    StartupPlatform startup;

    PlatformServices services() const;
    ~ClientPlatform();
};

// The window, the tray, the clipboard, and what start-up needs of the system
// (registry, firewall, folders), around `deepLinks`: the link channel of
// later starts, already listening (or not, when it could not).
std::unique_ptr<ClientPlatform> makeClientPlatform(std::unique_ptr<LocalDeepLinkReceiver> deepLinks);

}  // namespace tovra
