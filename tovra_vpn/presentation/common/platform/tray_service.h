#pragma once

#include <QList>
#include <QObject>
#include <QString>

namespace tovra {

// One entry of the tray icon's context menu; a separator has no label.
struct TrayMenuItem {
    int id = 0;
    QString key;
    QString label;
    bool separator = false;
    bool enabled = true;
    bool operator==(const TrayMenuItem&) const = default;
};

// The notification-area icon. Where the desktop has none yet, the calls show
// nothing (logged once) and the client runs on without it; what they asked
// for is shown once a tray appears (availableChanged).
class TrayService : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual bool isAvailable() const = 0;
    virtual void setIcon(const QString& path) = 0;
    virtual void setToolTip(const QString& text) = 0;
    // Replaces the whole menu.
    virtual void setContextMenu(const QList<TrayMenuItem>& items) = 0;
    virtual void popUpContextMenu() = 0;
    virtual void destroy() = 0;

signals:
    void leftMouseDown();
    void rightMouseDown();
    void mouseUp();
    void menuItemClicked(int id);
    // The desktop's tray has appeared.
    void availableChanged();
};

}  // namespace tovra
