#pragma once

#include "tovra_vpn/presentation/common/platform/tray_service.h"
#include "tovra_vpn/presentation/providers/framework/provider_subscription.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>

namespace tovra {

class ProviderContainer;
class ShellConnection;
class TrayService;
class UiClock;
class UrlLauncher;
class WindowService;

// Ties the client to the desktop while it runs: closing the window hides it
// to the tray, the tray icon brings it back and carries the connect and quit
// menu in the saved language, and the rating and optional-update prompts
// open on their own. It shows its child unchanged.
class WindowsStartupGate : public QWidget {
    Q_OBJECT
public:
    struct Services {
        WindowService* window = nullptr;
        TrayService* tray = nullptr;
        ShellConnection* connection = nullptr;
        UiClock* clock = nullptr;
        // Where the rating window's store link goes.
        UrlLauncher* urlLauncher = nullptr;
        // Ends the process with the code.
        std::function<void(int code)> exit;
    };

    static constexpr int kToggleId = 1;
    static constexpr int kSeparatorId = 2;
    static constexpr int kQuitId = 3;
    static constexpr int kSettleFrames = 5;

    WindowsStartupGate(ProviderContainer& container, QWidget* child, Services services, QWidget* parent = nullptr);
    ~WindowsStartupGate() override;

    QWidget* child() const { return _child; }
    bool updatePromptShown() const { return _updatePromptShown; }
    bool csatInProgress() const { return _csatInProgress; }
    bool quitting() const { return _quitting; }

private:
    struct MenuEntry {
        TrayMenuItem item;
        std::function<void()> onClick;
    };

    void onCloseRequested();
    void onFocused();
    void onMenuItemClicked(int id);

    static QCoro::Task<void> _initTrayMenu(QPointer<WindowsStartupGate> self);
    static QCoro::Task<void> _toggleConnection(QPointer<WindowsStartupGate> self);
    static QCoro::Task<void> _quit(QPointer<WindowsStartupGate> self);
    static QCoro::Task<void> _maybeShowCsat(QPointer<WindowsStartupGate> self, bool countAppOpen);
    static QCoro::Task<QWidget*> _settledNavContext(QPointer<WindowsStartupGate> self);
    static QCoro::Task<void> _maybeShowUpdate(QPointer<WindowsStartupGate> self);

    ProviderContainer& _container;
    QPointer<QWidget> _child;
    Services _services;
    bool _updatePromptShown = false;
    bool _csatInProgress = false;
    bool _quitting = false;
    std::map<int, MenuEntry> _menu;
    ProviderSubscription _versionSubscription;
    ProviderSubscription _localeSubscription;
};

}  // namespace tovra
