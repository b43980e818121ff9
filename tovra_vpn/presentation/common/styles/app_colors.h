#pragma once

#include <QColor>

namespace tovra {

// The palette of the look. Views name these instead of giving values.
namespace AppColors {
inline constexpr QRgb windowNavy = 0xFF02007F;
inline constexpr QRgb faceGrey = 0xFFC3C3C3;
inline constexpr QRgb bevelLight = 0xFFF0F0F0;
inline constexpr QRgb bevelShadow = 0xFF7E7E7E;
inline constexpr QRgb bevelDark = 0xFF262626;
inline constexpr QRgb sunkenLight = 0xFFB1B1B1;
inline constexpr QRgb inkDark = 0xFF303030;
inline constexpr QRgb accentBlue = 0xFF004AAD;
inline constexpr QRgb surfaceBlue = 0xFF062E6F;
inline constexpr QRgb inputBlue = 0xFF0B57D0;
inline constexpr QRgb barrierDim = 0xB3000000;
inline constexpr QRgb fieldGrey = 0xFFEDEDED;
inline constexpr QRgb hintGrey = 0xFF9B9B9B;

// Fixed colours of single controls.
inline constexpr QRgb toggleOn = 0xFF00FF00;
inline constexpr QRgb dividerDark = 0xFF003883;
inline constexpr QRgb dividerLight = 0x24FFFFFF;
inline constexpr QRgb checkBoxShadow = 0xFF808080;
inline constexpr QRgb checkBoxLight = 0xFFDFDFDF;
inline constexpr QRgb signalLit = 0xFF26156B;
inline constexpr QRgb signalUnlit = 0xFF737373;
inline constexpr QRgb white = 0xFFFFFFFF;
inline constexpr QRgb black = 0xFF000000;
// The dialogs' own barrier: black at 55 %.
inline constexpr QRgb dialogBarrier = 0x8C000000;

inline QColor color(QRgb argb) { return QColor::fromRgba(argb); }
}  // namespace AppColors

}  // namespace tovra
