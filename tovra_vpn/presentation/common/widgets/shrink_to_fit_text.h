#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

namespace tovra {

// A text that shrinks its font in 0.5 px steps, from the style's size down
// to `minFontSize`, until it fits on one line in the width available. What
// does not fit even then is cut with an ellipsis, or wrapped onto up to
// `maxLines` lines when that is more than 1.
class ShrinkToFitText : public QWidget {
    Q_OBJECT
public:
    ShrinkToFitText(QString text, QFont style, qreal minFontSize, int maxLines = 1, QWidget* parent = nullptr);

    // The size the text is set at for `width` (a non-finite width keeps the
    // start size).
    static qreal fittingSize(const QString& text, const QFont& style, qreal minFontSize, qreal width);
    // Whether the text fits on one line within `width` at the font's size.
    static bool fits(const QString& text, const QFont& font, qreal width);
    static qreal textWidth(const QString& text, const QFont& font);
    // The lines of `text` wrapped at `width` in `font`, at most `maxLines`;
    // the last one takes the rest, elided.
    static QStringList wrappedLines(const QString& text, const QFont& font, qreal width, int maxLines,
                                    Qt::LayoutDirection direction = Qt::LeftToRight);

    void setText(const QString& text);
    const QString& text() const { return _text; }
    void setColor(QColor color);
    void setAlignment(Qt::Alignment alignment);
    // The size chosen for the current width, and whether the text fits there.
    qreal shownSize() const;
    bool fitsShown() const;

    // Paints `text` into `rect` as this widget would.
    static void paintText(QPainter& painter, const QRectF& rect, const QString& text, const QFont& style,
                          qreal minFontSize, int maxLines, QColor color, Qt::Alignment alignment,
                          Qt::LayoutDirection direction);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString _text;
    QFont _style;
    qreal _minFontSize;
    int _maxLines;
    QColor _color = Qt::black;
    Qt::Alignment _alignment = Qt::AlignLeading | Qt::AlignVCenter;
};

}  // namespace tovra
