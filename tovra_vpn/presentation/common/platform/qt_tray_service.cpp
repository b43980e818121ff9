/*
 * Shows a tray icon and turns its clicks and menu choices into signals, also on desktops where the
 * tray appears late. The setters store the icon path and tool tip first and apply them only if
 * ready() agrees. Until a tray is found, a timed probe repeats; on success it applies the stored
 * values and announces the change. destroy() is final: afterwards ready() refuses and a pending
 * probe stops.
 */
#include "tovra_vpn/presentation/common/platform/qt_tray_service.h"

#include "tovra_vpn/core/utils/app_logger.h"
#include "tovra_vpn/presentation/common/frame/ui_clock.h"

#include <QCursor>
#include <QFileInfo>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>

namespace tovra {

namespace {

bool systemTrayAvailable() {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

}  // namespace

QtTrayService::QtTrayService(QObject* parent) : QtTrayService(UiClock::system(), systemTrayAvailable, parent) {}

// `_available` is initialised by calling `_probe`, so `_probe` must stay declared before it in the
// class.
QtTrayService::QtTrayService(UiClock& clock, Probe probe, QObject* parent)
    : TrayService(parent), _clock(clock), _probe(std::move(probe)), _available(_probe()) {
    if (!_available) lookAgainLater();
}

QtTrayService::~QtTrayService() = default;

bool QtTrayService::isAvailable() const { return _available; }

void QtTrayService::lookAgainLater() {
    // Each miss schedules the next look, so one probe at most is pending.
    _clock.schedule(kProbeInterval, this, [this] {
        if (_destroyed) return;
        if (!_probe()) {
            lookAgainLater();
            return;
        }
        // Set before showIcon(), whose ready() check would otherwise refuse.
        _available = true;
        AppLogger::info("System tray appeared: the tray icon is shown", "Tray");
        showIcon();
        emit availableChanged();
    });
}

// The gate before each use of `_icon`: true means the icon object exists, created here on first
// need.
bool QtTrayService::ready() {
    if (_destroyed) return false;
    if (!_available) {
        if (!_reported) {
            _reported = true;
            AppLogger::warning("No system tray on this desktop yet: the tray icon waits for one", "Tray");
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

// What was asked while there was no tray, now that there is one.
void QtTrayService::showIcon() {
    if (!ready()) return;
    if (_toolTip) _icon->setToolTip(*_toolTip);
    // Without a path the icon object exists but stays hidden until setIcon() is called.
    if (_iconPath) applyIcon();
}

void QtTrayService::applyIcon() {
    if (!QFileInfo::exists(*_iconPath)) AppLogger::warning("Tray icon file is missing", "Tray");
    _icon->setIcon(QIcon(*_iconPath));
    _icon->show();
}

void QtTrayService::setIcon(const QString& path) {
    _iconPath = path;
    if (ready()) applyIcon();
}

void QtTrayService::setToolTip(const QString& text) {
    _toolTip = text;
    if (ready()) _icon->setToolTip(text);
}

void QtTrayService::setContextMenu(const QList<TrayMenuItem>& items) {
    if (_destroyed) return;
    // Built at once: the menu needs no tray, and the icon pops it up later.
    auto menu = std::make_unique<QMenu>();
    for (const auto& item : items) {
        if (item.separator) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(item.label);
        action->setEnabled(item.enabled);
        // Copied, because `item` refers into the caller's list, which may be gone when the action
        // fires.
        const int id = item.id;
        connect(action, &QAction::triggered, this, [this, id] { emit menuItemClicked(id); });
    }
    // The new menu replaces the old one whole, and the old one is deleted with its actions.
    _menu = std::move(menu);
}

void QtTrayService::popUpContextMenu() {
    if (ready() && _menu) _menu->popup(QCursor::pos());
}

void QtTrayService::destroy() {
    // Set first and never cleared, so later setters cannot bring the icon back.
    _destroyed = true;
    _menu.reset();
    if (_icon) _icon->hide();
    _icon.reset();
}

}  // namespace tovra
