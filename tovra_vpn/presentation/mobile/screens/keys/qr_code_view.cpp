/*
 * Encodes a text into a grid of dark and light modules when the text is set, and paints the stored
 * grid on each repaint without encoding again. The constructor goes through setText too, and
 * paintEvent hands the widget's rectangle to paintCode, which takes a painter and square of the
 * caller's choice. A grid size of zero means there is no code, and nothing is drawn.
 */
#include "tovra_vpn/presentation/mobile/screens/keys/qr_code_view.h"

#include "tovra_vpn/core/utils/app_logger.h"

#include <QPainter>

#include <qrcodegen/qrcodegen.hpp>

#include <exception>

namespace tovra {

QrCodeView::QrCodeView(QString text, QWidget* parent) : QWidget(parent) {
    setObjectName("QrCodeView");
    setFixedSize(kSide, kSide);
    setText(text);
}

void QrCodeView::setText(const QString& text) {
    _text = text;
    // Reset before encoding, so an empty or refused text doesn't leave the previous code on show.
    _size = 0;
    _version = 0;
    _modules.clear();
    if (!text.isEmpty()) {
        // encodeText throws when the text is too long for the largest QR version; the widget then
        // stays blank.
        try {
            const QByteArray utf8 = text.toUtf8();
            const auto code = qrcodegen::QrCode::encodeText(utf8.constData(), qrcodegen::QrCode::Ecc::LOW);
            _size = code.getSize();
            _version = code.getVersion();
            _modules.resize(static_cast<std::size_t>(_size) * _size);
            for (int y = 0; y < _size; ++y)
                for (int x = 0; x < _size; ++x) _modules[static_cast<std::size_t>(y) * _size + x] = code.getModule(x, y);
        } catch (const std::exception& error) {
            AppLogger::warning(std::string("QR code not drawn: ") + outsideText(error.what()), "QR_ADD");
            _size = 0;
        }
    }
    update();
}

bool QrCodeView::isDark(int x, int y) const {
    // Outside the grid reads as light, which also keeps an empty grid from being indexed.
    if (x < 0 || y < 0 || x >= _size || y >= _size) return false;
    return _modules[static_cast<std::size_t>(y) * _size + x];
}

void QrCodeView::paintCode(QPainter& painter, const QRect& square, QColor color) const {
    if (_size == 0) return;
    // Neighbours share an edge, rounded down: at 256 px and 29 modules the first spans 0 to 8 and
    // the second 8 to 17.
    const auto edge = [&](int i, int side) { return i * side / _size; };
    for (int y = 0; y < _size; ++y) {
        const int top = square.top() + edge(y, square.height());
        const int bottom = square.top() + edge(y + 1, square.height());
        for (int x = 0; x < _size; ++x) {
            if (!isDark(x, y)) continue;
            const int left = square.left() + edge(x, square.width());
            const int right = square.left() + edge(x + 1, square.width());
            painter.fillRect(QRect(left, top, right - left, bottom - top), color);
        }
    }
}

void QrCodeView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintCode(painter, rect());
}

}  // namespace tovra
