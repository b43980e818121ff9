#pragma once

namespace tovra {

class CameraScanner;
class Clipboard;
class DeepLinkReceiver;
class FilePicker;
class TrayService;
class UrlLauncher;
class WindowService;

// The platform's services as the views see them. Start-up owns them; tests
// put stand-ins in. A view checks for null only where a Part says the
// service may be missing.
struct PlatformServices {
    WindowService* window = nullptr;
    TrayService* tray = nullptr;
    DeepLinkReceiver* deepLinks = nullptr;
    UrlLauncher* urlLauncher = nullptr;
    Clipboard* clipboard = nullptr;
    CameraScanner* camera = nullptr;
    FilePicker* filePicker = nullptr;
};

}  // namespace tovra
