#pragma once

#include "tovra_vpn/presentation/common/styles/rtl_mirror.h"

#include <QAbstractButton>
#include <QImage>
#include <QSizeF>

#include <functional>

class QVariantAnimation;

namespace tovra {

// The grey bevelled push button. Enabled means it has an onTap and is not
// busy; only then does it take taps, show the pressed look on pointer down
// and carry the dashed hover outline.
class PixelActionButton : public QAbstractButton {
    Q_OBJECT
public:
    using Action = std::function<void()>;
    // An icon after the caption, mirrored in right-to-left layouts.
    struct Trailing {
        QSizeF size;
        RtlMirror::IconPainter paint;
    };

    explicit PixelActionButton(const QString& label, Action onTap = {}, QWidget* parent = nullptr);

    void setOnTap(Action onTap);
    void setButtonHeight(int height);
    void setShrinkLabel(bool shrink);
    void setSelected(bool selected);
    void setBusy(bool busy);
    void setFontSize(qreal size);
    void setHorizontalPadding(int padding);
    void setLeading(const QImage& image, QSize size);
    void setTrailing(Trailing trailing);
    static Trailing chevron();

    bool isActive() const { return static_cast<bool>(_onTap) && !_busy; }
    bool isPressedLook() const { return isDown() || _selected; }
    bool isBusy() const { return _busy; }
    // The caption's rectangle and size, as laid out at the current width.
    QRectF captionRect() const;
    qreal captionSize() const;
    // The rectangle inside the bevel that carries the outline.
    QRect contentRect() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    void refreshEnabled();

    Action _onTap;
    int _height = 50;
    bool _shrinkLabel = false;
    bool _selected = false;
    bool _busy = false;
    qreal _fontSize = 18;
    int _horizontalPadding = 8;
    QImage _leading;
    QSize _leadingSize;
    Trailing _trailing;
    bool _hovered = false;
    QVariantAnimation* _spinner = nullptr;
};

}  // namespace tovra
