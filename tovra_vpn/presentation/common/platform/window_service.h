#pragma once

#include <QColor>
#include <QObject>
#include <QSize>
#include <QString>

namespace tovra {

// The desktop window of the client. Start-up prepares it; the shell reacts
// to its close and focus events.
class WindowService : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual void ensureInitialized() = 0;
    virtual void setTitleBarNormal() = 0;
    virtual bool isFullScreen() const = 0;
    virtual void leaveFullScreen() = 0;
    virtual bool isMaximized() const = 0;
    virtual void unmaximize() = 0;
    virtual bool isMinimized() const = 0;
    virtual void restore() = 0;
    virtual void setSize(QSize size) = 0;
    // Centred on the screen under the pointer, else the primary one.
    virtual void centerOnPointerScreen() = 0;
    virtual void setMinimumSize(QSize size) = 0;
    virtual void setBackgroundColor(QColor color) = 0;
    // Out of the taskbar; a minimised window goes to the tray (hidden) until
    // show().
    virtual void setSkipTaskbar(bool skip) = 0;
    virtual void setTitle(const QString& title) = 0;
    virtual void show() = 0;
    virtual void focus() = 0;
    virtual void minimize() = 0;
    // While set, the close button only raises closeRequested().
    virtual void setPreventClose(bool prevent) = 0;

signals:
    void closeRequested();
    void focused();
};

}  // namespace tovra
