#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

namespace tovra {

// An application's icon in a square, or without one a bevelShadow circle
// with the label's first character upper-cased ("?" for an empty label).
class AppAvatar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSize = 32;

    AppAvatar(const QString& label, QImage icon, qreal letterSize, QWidget* parent = nullptr);

    bool hasImage() const { return !_icon.isNull(); }
    QString letter() const;
    QSize sizeHint() const override { return {kSize, kSize}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString _label;
    QImage _icon;
    qreal _letterSize;
};

}  // namespace tovra
