#pragma once

#include "tovra_vpn/presentation/common/platform/tray_service.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QMenu;
class QSystemTrayIcon;

namespace tovra {

class UiClock;

// The tray service over QSystemTrayIcon. Without a system tray (a bare X
// server, a desktop whose tray starts late) it logs that once, keeps what it
// is asked to show and looks again every kProbeInterval; once the tray is
// there it shows the icon, tool tip and menu and stops looking.
class QtTrayService : public TrayService {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kProbeInterval{5000};
    // Whether the desktop has a tray now.
    using Probe = std::function<bool()>;

    explicit QtTrayService(QObject* parent = nullptr);
    QtTrayService(UiClock& clock, Probe probe, QObject* parent = nullptr);
    ~QtTrayService() override;

    bool isAvailable() const override;
    void setIcon(const QString& path) override;
    void setToolTip(const QString& text) override;
    void setContextMenu(const QList<TrayMenuItem>& items) override;
    void popUpContextMenu() override;
    void destroy() override;

    // The icon and its menu while shown; none before the tray is there.
    QSystemTrayIcon* icon() const { return _icon.get(); }
    QMenu* menu() const { return _menu.get(); }

private:
    bool ready();
    void lookAgainLater();
    void showIcon();
    void applyIcon();

    UiClock& _clock;
    Probe _probe;
    bool _available;
    bool _reported = false;
    bool _destroyed = false;
    std::optional<QString> _iconPath;
    std::optional<QString> _toolTip;
    std::unique_ptr<QSystemTrayIcon> _icon;
    std::unique_ptr<QMenu> _menu;
};

}  // namespace tovra
