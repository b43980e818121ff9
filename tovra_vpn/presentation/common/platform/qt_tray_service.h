#pragma once

#include "tovra_vpn/presentation/common/platform/tray_service.h"

#include <memory>

class QMenu;
class QSystemTrayIcon;

namespace tovra {

// The tray service over QSystemTrayIcon. Without a system tray (a bare X
// server) it logs that once and does nothing.
class QtTrayService : public TrayService {
    Q_OBJECT
public:
    explicit QtTrayService(QObject* parent = nullptr);
    ~QtTrayService() override;

    bool isAvailable() const override;
    void setIcon(const QString& path) override;
    void setToolTip(const QString& text) override;
    void setContextMenu(const QList<TrayMenuItem>& items) override;
    void popUpContextMenu() override;
    void destroy() override;

private:
    bool ready();

    bool _available;
    bool _reported = false;
    std::unique_ptr<QSystemTrayIcon> _icon;
    std::unique_ptr<QMenu> _menu;
};

}  // namespace tovra
