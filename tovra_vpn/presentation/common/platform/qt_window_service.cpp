#include "tovra_vpn/presentation/common/platform/qt_window_service.h"

#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>

namespace tovra {

QtWindowService::QtWindowService(QWidget* window, QObject* parent) : WindowService(parent), _window(window) {
    if (_window) _window->installEventFilter(this);
}

void QtWindowService::ensureInitialized() {
    // The native window exists before the options are applied.
    if (_window) _window->winId();
}

void QtWindowService::setTitleBarNormal() {
    if (!_window) return;
    _window->setWindowFlags((_window->windowFlags() & ~Qt::FramelessWindowHint) | Qt::Window |
                            Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                            Qt::WindowCloseButtonHint);
}

bool QtWindowService::isFullScreen() const { return _window && _window->isFullScreen(); }
void QtWindowService::leaveFullScreen() {
    if (_window) _window->setWindowState(_window->windowState() & ~Qt::WindowFullScreen);
}
bool QtWindowService::isMaximized() const { return _window && _window->isMaximized(); }
void QtWindowService::unmaximize() {
    if (_window) _window->setWindowState(_window->windowState() & ~Qt::WindowMaximized);
}
bool QtWindowService::isMinimized() const { return _window && _window->isMinimized(); }
void QtWindowService::restore() {
    if (_window) _window->setWindowState(_window->windowState() & ~Qt::WindowMinimized);
}
void QtWindowService::setSize(QSize size) {
    if (_window) _window->resize(size);
}

void QtWindowService::centerOnPointerScreen() {
    if (!_window) return;
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    QRect frame = _window->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    _window->move(frame.topLeft());
}

void QtWindowService::setMinimumSize(QSize size) {
    if (_window) _window->setMinimumSize(size);
}

void QtWindowService::setBackgroundColor(QColor color) {
    if (!_window) return;
    _window->setAttribute(Qt::WA_TranslucentBackground, color.alpha() == 0);
    QPalette palette = _window->palette();
    palette.setColor(QPalette::Window, color);
    _window->setPalette(palette);
}

void QtWindowService::setSkipTaskbar(bool skip) {
    if (!_window) return;
    // Minimised and out of the taskbar is in the tray: the window is hidden,
    // in one step. Changing the flags instead would show it again, and the
    // activation that follows would bring it back to the taskbar; a hidden
    // window gets no activation, and show() brings it back.
    if (skip && (_window->isMinimized() || _window->isHidden())) {
        _window->hide();
        return;
    }
    // A tool window has no taskbar button; changing flags hides the window.
    const bool visible = _window->isVisible();
    const Qt::WindowFlags flags = _window->windowFlags();
    const Qt::WindowFlags wanted = skip ? (flags | Qt::Tool) : (flags & ~Qt::Tool);
    if (wanted == flags) return;
    _window->setWindowFlags(wanted);
    if (visible) _window->show();
}

void QtWindowService::setTitle(const QString& title) {
    if (_window) _window->setWindowTitle(title);
}

void QtWindowService::show() {
    if (!_window) return;
    if (_window->isHidden() || _window->isMinimized()) {
        // Back from the tray. The close minimised the window before hiding
        // it, and the window manager may have reported it normal since, so
        // Qt may believe it normal while the native window still asks to
        // start minimised: shown as it is, the window manager minimises it
        // at once. Passing through the minimised state makes Qt restore the
        // native window, whatever state was last reported.
        _window->setWindowState(Qt::WindowMinimized);
        _window->showNormal();
    }
    _window->show();
}

void QtWindowService::focus() {
    if (!_window) return;
    _window->raise();
    _window->activateWindow();
}

void QtWindowService::minimize() {
    if (_window) _window->showMinimized();
}

void QtWindowService::setPreventClose(bool prevent) { _preventClose = prevent; }

bool QtWindowService::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _window) {
        if (event->type() == QEvent::Close && _preventClose) {
            event->ignore();
            emit closeRequested();
            return true;
        }
        if (event->type() == QEvent::WindowActivate) emit focused();
    }
    return WindowService::eventFilter(watched, event);
}

}  // namespace tovra
