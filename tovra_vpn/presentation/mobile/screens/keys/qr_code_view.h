#pragma once

#include <QColor>
#include <QImage>
#include <QString>
#include <QWidget>

#include <vector>

namespace tovra {

// A QR code of a text: automatic version, error correction level L, square
// black modules and no quiet zone, over whatever lies beneath it.
class QrCodeView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSide = 256;

    explicit QrCodeView(QString text = {}, QWidget* parent = nullptr);

    void setText(const QString& text);
    const QString& text() const { return _text; }
    // Modules per side; 0 when the text could not be encoded.
    int version() const { return _version; }
    bool isDark(int x, int y) const;

    // The code drawn on `side` px: module i spans [i * side / n, (i + 1) * side / n),
    // so the modules tile the square without gaps.
    void paintCode(QPainter& painter, const QRect& square, QColor color = Qt::black) const;

    QSize sizeHint() const override { return {kSide, kSide}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString _text;
    int _size = 0;
    int _version = 0;
    std::vector<bool> _modules;
};

}  // namespace tovra
