#pragma once

#include "entities/vless_static.h"

#include <QColor>
#include <QRect>
#include <QString>

#include <cstdint>
#include <optional>

class QPainter;

namespace tovra {

class SignalBars;

// The pieces the server list's rows are drawn from.
namespace location_row_paint {

inline QColor colour(QRgb rgb) { return QColor::fromRgba(rgb); }

// The flag of the server's country, or the map where it has none.
QString flagAssetOf(const VlessStatic& server);

constexpr int kServerRowHeight = 12 + 40 + 12;
constexpr int kHeaderRowHeight = 14 + 28 + 14;
constexpr int kDividerHeight = 4;
// The divider below the last row and the empty space after it.
constexpr int kFooterHeight = kDividerHeight + 12;

// A full-width line: white at 40 % over the bevel shadow.
void paintDivider(QPainter& painter, int top, int width);

// Width of the delay at the row's end: the bars alone until measured, the
// crossed-out bars when unreachable, else the bars and the number.
int pingWidth(std::optional<std::int64_t> ping);
// Loads the font engines a server row draws with (its title, cut short, and
// its delay), so that the first rows shown do not wait for them.
void loadFonts();

// The delay in its own 22 px high box (`box` at the painter's origin).
void paintPing(QPainter& painter, const QRect& box, std::optional<std::int64_t> ping, int loadingStep,
               Qt::LayoutDirection dir, const SignalBars& bars);

}  // namespace location_row_paint

}  // namespace tovra
