#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

namespace tovra {

// The title of an app bar: an optional icon, an 8 px gap and the title in
// white (tovra 20, spacing 1), centred, at most two lines with an ellipsis.
class HeaderTitle : public QWidget {
    Q_OBJECT
public:
    static constexpr int kGap = 8;
    static constexpr int kMaxLines = 2;

    explicit HeaderTitle(QString title, QString iconAsset = {}, qreal iconSize = 0, QWidget* parent = nullptr);

    const QString& title() const { return _title; }
    void setTitle(const QString& title);
    static QFont titleFont();
    // The lines as shown at the current width (elided last line included).
    QStringList shownLines() const;
    // Where the icon and the text block are drawn.
    QRectF iconRect() const;
    QRectF textRect() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Layout {
        QStringList lines;
        qreal textWidth = 0;
        QRectF icon;
        QRectF text;
    };
    Layout layoutFor(int width) const;
    qreal lineStep(qsizetype lines) const;

    QString _title;
    QString _iconAsset;
    qreal _iconSize;
    QImage _icon;
};

}  // namespace tovra
