#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

namespace tovra {

// Body text of dialogs: robotoMono 14, black, justified, lines 25 px apart.
class DialogBodyText : public QWidget {
    Q_OBJECT
public:
    explicit DialogBodyText(QString text, QWidget* parent = nullptr);

    const QString& text() const { return _text; }
    // Lines the text takes at `width`.
    int lineCount(int width) const;
    // The lines shown at `width`, as written (an empty paragraph is an
    // empty line).
    QStringList shownLines(int width) const;
    // Whether some word is wider than `width` on its own.
    bool overflows(int width) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString _text;
};

}  // namespace tovra
