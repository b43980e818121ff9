#pragma once

#include <QLabel>
#include <QStringList>

namespace tovra {

// A word-wrapped plain-text label. Burmese text on more than one line is
// laid out by the kit: lines break between words and stand far enough apart
// for the marks stacked above and below. Anything else is QLabel's own,
// pixel for pixel.
class WrappedLabel : public QLabel {
    Q_OBJECT
public:
    explicit WrappedLabel(const QString& text = {}, QWidget* parent = nullptr);

    // The lines at the current width, as the kit wraps them.
    QStringList shownLines() const;

    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Whether the label lays out `lines` itself rather than leave them to QLabel.
    bool laysOutItself(const QStringList& lines) const;
    QStringList linesFor(int width) const;
    qreal lineStep() const;
    int chromeHeight() const;
    int chromeWidth() const;
};

}  // namespace tovra
