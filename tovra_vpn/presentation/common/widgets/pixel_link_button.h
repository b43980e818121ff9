#pragma once

#include <QAbstractButton>
#include <QString>

#include <functional>

namespace tovra {

// A row button: icon, label and the pixel chevron at the end, on a grey
// raised face with the dashed hover outline. `linkEnabled` false makes it
// ignore taps without changing its look. No pressed look.
class PixelLinkButton : public QAbstractButton {
    Q_OBJECT
public:
    PixelLinkButton(QString iconAsset, const QString& label, std::function<void()> onTap = {},
                    QWidget* parent = nullptr);

    void setOnTap(std::function<void()> onTap) { _onTap = std::move(onTap); }
    void setLinkEnabled(bool enabled) { _linkEnabled = enabled; }
    bool linkEnabled() const { return _linkEnabled; }

    // Where the icon, the label and the chevron are drawn.
    QRectF iconRect() const;
    QRectF labelRect() const;
    QRectF chevronRect() const;
    QRect outlineRect() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    struct Layout {
        QRectF icon, label, chevron;
    };
    Layout layoutRow() const;

    QString _iconAsset;
    std::function<void()> _onTap;
    bool _linkEnabled = true;
    bool _hovered = false;
};

}  // namespace tovra
