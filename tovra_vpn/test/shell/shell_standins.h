/*
 * In-memory versions of the window, tray, connection, sign-in, link and launcher services that the
 * shell code is given in tests. The overrides work on their own fields and signals: calls are
 * noted in lists, flags or counters, and a test plays the user or the system through methods such
 * as requestClose(), click() and deliver(). The fields are public so that a test can preset and
 * read them. Writing a field directly sends no signal, while setStatus() and set() do.
 */
#pragma once

#include "async/pending_result.h"
#include "tovra_vpn/presentation/common/platform/deep_link_receiver.h"
#include "tovra_vpn/presentation/common/platform/tray_service.h"
#include "tovra_vpn/presentation/common/platform/window_service.h"
#include "tovra_vpn/presentation/common/url_launcher.h"
#include "tovra_vpn/presentation/windows/gates/deeplink_auth_control.h"
#include "tovra_vpn/presentation/windows/shell_connection.h"

#include <QStringList>

#include <optional>
#include <vector>

namespace tovra::test {

// A desktop window that records what it was asked to do.
class StandinWindowService : public WindowService {
    Q_OBJECT
public:
    // Tests compare `calls` as an ordered list, so the order of requests matters. The setters with
    // empty bodies leave no trace there.
    void ensureInitialized() override { calls << "ensureInitialized"; }
    void setTitleBarNormal() override {}
    bool isFullScreen() const override { return false; }
    void leaveFullScreen() override {}
    bool isMaximized() const override { return false; }
    void unmaximize() override {}
    bool isMinimized() const override { return minimized; }
    void restore() override { minimized = false; }
    void setSize(QSize) override {}
    void centerOnPointerScreen() override {}
    void setMinimumSize(QSize) override {}
    void setBackgroundColor(QColor) override {}
    void setSkipTaskbar(bool skip) override {
        skipTaskbar = skip;
        calls << (skip ? "skipTaskbar" : "showInTaskbar");
    }
    void setTitle(const QString&) override {}
    // Clears `minimized` but not `skipTaskbar`: the taskbar entry comes back only through
    // setSkipTaskbar(false).
    void show() override {
        minimized = false;
        calls << "show";
    }
    void focus() override { calls << "focus"; }
    void minimize() override {
        minimized = true;
        calls << "minimize";
    }
    // The flag is only recorded; requestClose() sends its signal whatever the value.
    void setPreventClose(bool prevent) override { preventClose = prevent; }

    void requestClose() { emit closeRequested(); }
    void gainFocus() { emit focused(); }

    QStringList calls;
    bool minimized = false;
    bool skipTaskbar = false;
    bool preventClose = false;
};

// A notification-area icon whose menu can be read and clicked.
class StandinTrayService : public TrayService {
    Q_OBJECT
public:
    // Stays false after destroy(), so a test that reuses this tray for a second gate sets
    // `destroyed` back itself.
    bool isAvailable() const override { return !destroyed; }
    void setIcon(const QString&) override {}
    void setToolTip(const QString&) override {}
    void setContextMenu(const QList<TrayMenuItem>& items) override {
        menu = items;
        ++menuVersions;
    }
    void popUpContextMenu() override { ++popUps; }
    void destroy() override { destroyed = true; }

    QStringList labels() const;
    // Clicks the entry with this key ("toggle", "quit").
    void click(const QString& key);

    QList<TrayMenuItem> menu;
    // Grows with each menu received, even one with the same labels. A test remembers the value and
    // waits for it to rise to know that the menu was rebuilt.
    int menuVersions = 0;
    int popUps = 0;
    bool destroyed = false;
};

// The connection and key holders as the tray sees them.
class StandinShellConnection : public ShellConnection {
    Q_OBJECT
public:
    VpnConnectionStatus status() const override { return currentStatus; }
    std::optional<VpnKey> defaultKey() const override { return key; }
    QCoro::Task<void> connectKey(VpnKey key) override;
    QCoro::Task<void> disconnect() override;

    void setStatus(VpnConnectionStatus status);

    VpnConnectionStatus currentStatus = VpnConnectionStatus::disconnected;
    // Empty until a test sets it, which stands for a user without a key.
    std::optional<VpnKey> key;
    QStringList calls;
    // How a disconnect ends: at once, with an error, or never.
    enum class Disconnect { ok, throws, hangs } disconnectMode = Disconnect::ok;
    // Needs a fresh object before each reuse, since a completed one would let the next hanging
    // disconnect end at once.
    PendingResult<bool> hung;
};

// The link sign-in holder with a state the test sets.
class StandinDeeplinkAuth : public DeeplinkAuthControl {
    Q_OBJECT
public:
    DeeplinkAuthView view() const override { return state; }
    void handleCode(const QString& code) override;
    // Only noted: the view stays the same until the test calls set().
    void retry() override { calls << "retry"; }
    void retryKeys() override { calls << "retryKeys"; }
    void consume() override;

    void set(DeeplinkAuthView next);

    DeeplinkAuthView state;
    QStringList calls;
};

// Reports no link at launch; links arrive through deliver() while the test runs.
class StandinDeepLinkReceiver : public DeepLinkReceiver {
    Q_OBJECT
public:
    std::optional<QUrl> takeInitialLink() override { return std::nullopt; }
    void deliver(const QUrl& link) { emit linkReceived(link); }
};

// Notes each address as text instead of opening it.
class RecordingUrlLauncher : public UrlLauncher {
public:
    QStringList launched;

protected:
    void open(const QUrl& url) override { launched << url.toString(); }
};

}  // namespace tovra::test
