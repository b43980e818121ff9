/*
 * Carries out window requests on one QWidget and turns that widget's close and activation events
 * into signals. The constructor installs this object as the widget's event filter, so
 * eventFilter() sees a close before the widget does and can hold it back while
 * setPreventClose(true) is in force.
 */
#pragma once

#include "tovra_vpn/presentation/common/platform/window_service.h"

#include <QPointer>
#include <QWidget>

namespace tovra {

// The window service over the client's top-level widget.
class QtWindowService : public WindowService {
    Q_OBJECT
public:
    explicit QtWindowService(QWidget* window, QObject* parent = nullptr);

    QWidget* window() const { return _window; }

    void ensureInitialized() override;
    void setTitleBarNormal() override;
    bool isFullScreen() const override;
    void leaveFullScreen() override;
    bool isMaximized() const override;
    void unmaximize() override;
    bool isMinimized() const override;
    void restore() override;
    void setSize(QSize size) override;
    void centerOnPointerScreen() override;
    void setMinimumSize(QSize size) override;
    void setBackgroundColor(QColor color) override;
    void setSkipTaskbar(bool skip) override;
    void setTitle(const QString& title) override;
    void show() override;
    void focus() override;
    void minimize() override;
    void setPreventClose(bool prevent) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Turns null when the widget is destroyed elsewhere, so the methods test it before use; this
    // class never deletes the widget.
    QPointer<QWidget> _window;
    bool _preventClose = false;
};

}  // namespace tovra
