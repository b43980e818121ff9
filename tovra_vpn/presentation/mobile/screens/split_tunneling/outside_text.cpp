/*
 * Brings names and icons that come from other programs within limits before they are shown or
 * kept. Labels are repaired and shortened, while an icon is taken or refused as a whole, with a
 * null image or nullopt for a refusal. The icon functions all end in decodeIcon(), so its limits
 * hold for stored icons too.
 */
#include "tovra_vpn/presentation/mobile/screens/split_tunneling/outside_text.h"

#include <QBuffer>
#include <QImageReader>

namespace tovra::OutsideText {

QString label(const QString& text) {
    QString line = text;
    for (QChar& c : line)
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    // Trimmed before the cut, so that leading blanks do not use up the length.
    line = line.trimmed();
    if (line.size() > kMaxLabelLength) {
        line.truncate(kMaxLabelLength);
        // The cut may have split a surrogate pair; its lone first half is dropped.
        if (line.back().isHighSurrogate()) line.chop(1);
    }
    return line;
}

QImage decodeIcon(const QByteArray& png) {
    if (png.isEmpty() || png.size() > kMaxIconBytes) return {};
    QByteArray bytes = png;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "PNG");
    // The size comes from the PNG header, so an oversized picture is refused before its pixels are
    // decoded.
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > kMaxIconSide || size.height() > kMaxIconSide) return {};
    return reader.read();
}

std::optional<QByteArray> iconPng(const std::optional<QByteArray>& png) {
    // Decoding serves as the test here; the original bytes are what is returned.
    if (!png || decodeIcon(*png).isNull()) return std::nullopt;
    return png;
}

QImage decodeStoredIcon(const std::string& base64) {
    // Base64 grows by a third: a larger text cannot hold an icon within the limit.
    if (base64.empty() || base64.size() > static_cast<size_t>(kMaxIconBytes) * 4 / 3 + 4) return {};
    const auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(base64),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return {};
    return decodeIcon(*decoded);
}

}  // namespace tovra::OutsideText
