#pragma once

#include <QMargins>
#include <QPointer>
#include <QRgb>
#include <QWidget>

namespace tovra {

// A blocking layer over the whole window of its host: above the pages and
// above every dialog route opened on that window, with a barrier that taps
// do not close. While shown it keeps the keyboard focus to itself and its
// content, swallows back keys, and lets no pointer input through. Layers of
// a higher level stay above those of a lower one.
class GateLayer : public QWidget {
    Q_OBJECT
public:
    GateLayer(QWidget* host, int level, QRgb barrierColor);
    ~GateLayer() override;

    int level() const { return _level; }
    QRgb barrierColor() const { return _barrier; }

    // Takes `content` (deleting the previous one); centred with `margins` kept
    // and at most `maxWidth` wide, as tall as its height for that width; with
    // no `maxWidth` it fills the layer inside the margins.
    void setContent(QWidget* content, QMargins margins = {}, int maxWidth = 0);
    QWidget* content() const { return _content; }
    void clearContent();

    void setActive(bool active);
    bool isActive() const { return _active; }

    // Where content of its natural height goes in `area`: centred, with
    // `margins` kept and at most `maxWidth` wide.
    static QRect centredRect(const QRect& area, QMargins margins, int maxWidth, const QWidget* content);


protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void attach();
    void restack();
    void placeContent();
    void guardFocus(QWidget* now);
    void cycleFocus(bool forward);
    bool holds(const QWidget* widget) const;

    QPointer<QWidget> _host;
    QPointer<QWidget> _window;
    QPointer<QWidget> _content;
    int _level;
    QRgb _barrier;
    bool _active = false;
    bool _restacking = false;
    QMargins _margins;
    int _maxWidth = 0;
};

}  // namespace tovra
