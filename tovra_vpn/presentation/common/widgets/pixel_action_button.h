#pragma once

#include "presentation/common/styles/rtl_mirror.h"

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

    bool isActive() const { return static_cast<bool>(onTap_) && !busy_; }
    bool isPressedLook() const { return isDown() || selected_; }
    bool isHovered() const { return hovered_; }
    bool isBusy() const { return busy_; }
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

    Action onTap_;
    int height_ = 50;
    bool shrinkLabel_ = false;
    bool selected_ = false;
    bool busy_ = false;
    qreal fontSize_ = 18;
    int horizontalPadding_ = 8;
    QImage leading_;
    QSize leadingSize_;
    Trailing trailing_;
    bool hovered_ = false;
    QVariantAnimation* spinner_ = nullptr;
};

}  // namespace tovra
