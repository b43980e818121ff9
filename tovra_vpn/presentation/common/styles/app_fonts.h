#pragma once

#include <QFont>
#include <QList>
#include <QString>

#include <functional>
#include <vector>

namespace tovra {

// The three font families and the recurring text styles of the look.
namespace AppFonts {
inline const QString tovra = QStringLiteral("tovra");
inline const QString robotoMono = QStringLiteral("robotoMono");
inline const QString notoSansMyanmarUI = QStringLiteral("NotoSansMyanmarUI");

// Registers the bundled TTF files with Qt and makes NotoSansMyanmarUI the
// fallback of the other two families. Safe to call more than once; returns
// false (and logs which) when a file could not be loaded.
bool load();

// Steps that open the font engine ahead of the first text, to be run one per
// turn of the loop: the system's font list, then each of `fonts`. The first
// text would otherwise open them all in one stretch of several frames.
std::vector<std::function<void()>> warmUpSteps(const QList<QFont>& fonts);

// A font of `family` at `pixelSize` logical pixels (fractional sizes kept).
QFont font(const QString& family, qreal pixelSize, int weight = QFont::Normal, qreal letterSpacing = 0);

// The logical pixel size of a font made by font(), and a copy at another size.
qreal pixelSize(const QFont& font);
QFont withPixelSize(const QFont& font, qreal pixelSize);

// Dialog and alert body: robotoMono 14, weight 400. Its line height is
// kBodyLineHeight.
QFont dialogBody();
inline constexpr qreal kBodyLineHeight = 25;
// Title in a windowNavy bar: tovra at the given size, letter spacing 1.
QFont windowTitle(qreal size);
// Push-button label: tovra at the given size, weight 500.
QFont buttonLabel(qreal size = 18);
// Link-row and list-row label: tovra 16.
QFont rowLabel();
// Radio label: tovra 18.
QFont radioLabel();
// Small label on grey: tovra 14.
QFont smallLabel();
// The setup menu's version footer: tovra 12.
QFont versionFooter();
}  // namespace AppFonts

}  // namespace tovra
