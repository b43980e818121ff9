#include "tovra_vpn/presentation/common/platform/qt_tray_service.h"

#include "tovra_vpn/core/utils/app_logger.h"

#include <QCursor>
#include <QFileInfo>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>

namespace tovra {

QtTrayService::QtTrayService(QObject* parent)
    : TrayService(parent), _available(QSystemTrayIcon::isSystemTrayAvailable()) {}

QtTrayService::~QtTrayService() = default;

bool QtTrayService::isAvailable() const { return _available; }

bool QtTrayService::ready() {
    if (!_available) {
        if (!_reported) {
            _reported = true;
            AppLogger::warning("No system tray on this desktop: the client runs without a tray icon", "Tray");
        }
        return false;
    }
    if (!_icon) {
        _icon = std::make_unique<QSystemTrayIcon>();
        connect(_icon.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) emit leftMouseDown();
            if (reason == QSystemTrayIcon::Context) emit rightMouseDown();
        });
    }
    return true;
}

void QtTrayService::setIcon(const QString& path) {
    if (!ready()) return;
    if (!QFileInfo::exists(path)) AppLogger::warning("Tray icon file is missing", "Tray");
    _icon->setIcon(QIcon(path));
    _icon->show();
}

void QtTrayService::setToolTip(const QString& text) {
    if (ready()) _icon->setToolTip(text);
}

void QtTrayService::setContextMenu(const QList<TrayMenuItem>& items) {
    if (!ready()) return;
    auto menu = std::make_unique<QMenu>();
    for (const auto& item : items) {
        if (item.separator) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(item.label);
        action->setEnabled(item.enabled);
        const int id = item.id;
        connect(action, &QAction::triggered, this, [this, id] { emit menuItemClicked(id); });
    }
    _menu = std::move(menu);
}

void QtTrayService::popUpContextMenu() {
    if (ready() && _menu) _menu->popup(QCursor::pos());
}

void QtTrayService::destroy() {
    _menu.reset();
    if (_icon) _icon->hide();
    _icon.reset();
}

}  // namespace tovra
