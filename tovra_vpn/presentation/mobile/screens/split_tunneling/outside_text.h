#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

#include <optional>

namespace tovra {

// Labels and icons come from other programs (window lists, file names,
// executables' resources): they are kept short and small before they are
// stored or shown, and always shown as plain text.
namespace OutsideText {
inline constexpr int kMaxLabelLength = 100;
inline constexpr qsizetype kMaxIconBytes = 256 * 1024;
inline constexpr int kMaxIconSide = 256;

// One line: control characters become spaces, ends trimmed, at most
// kMaxLabelLength characters (a cut pair of surrogates is dropped).
QString label(const QString& text);
// The PNG bytes when they fit the limits and decode; nothing otherwise.
std::optional<QByteArray> iconPng(const std::optional<QByteArray>& png);
// The picture of PNG bytes within the limits; a null image otherwise.
QImage decodeIcon(const QByteArray& png);
// The picture of a stored icon (standard Base64 of PNG bytes); null when the
// text is not valid Base64 or the bytes not a picture within the limits.
QImage decodeStoredIcon(const std::string& base64);
}  // namespace OutsideText

}  // namespace tovra
