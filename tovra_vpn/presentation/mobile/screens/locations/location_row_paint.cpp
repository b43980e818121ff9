/*
 * Measures and draws the pieces of a server row that need care with width: the delay with its
 * bars, the divider and the choice of flag. The delay's width is worked out first and its painting
 * then fills a box of that width, so the two must use the same font, offsets and limit for
 * unreachable servers.
 */
#include "tovra_vpn/presentation/mobile/screens/locations/location_row_paint.h"

#include "tovra_vpn/presentation/common/frame/flag_circle.h"
#include "tovra_vpn/presentation/common/styles/app_colors.h"
#include "tovra_vpn/presentation/common/styles/app_fonts.h"
#include "tovra_vpn/presentation/common/styles/rtl_mirror.h"
#include "tovra_vpn/presentation/common/view_helpers/location_group_ui.h"
#include "tovra_vpn/presentation/common/view_helpers/vless_static_ui.h"
#include "tovra_vpn/presentation/mobile/screens/locations/signal_bars.h"

#include <QFontMetricsF>
#include <QPainter>

namespace tovra::location_row_paint {

namespace {
constexpr QRgb kPingText = 0xFF26156B;

QFont pingFont() { return AppFonts::font(AppFonts::robotoMono, 14, QFont::Medium); }
}  // namespace

QString flagAssetOf(const VlessStatic& server) {
    return locationHasNoCountryFlag(server) ? QString::fromLatin1(VlessStaticUi::kCountryMapAsset)
                                            : QString::fromStdString(VlessStaticUi::flagAsset(server));
}

void paintDivider(QPainter& painter, int top, int width) {
    painter.fillRect(QRect(0, top, width, 2), QColor(255, 255, 255, 102));
    painter.fillRect(QRect(0, top + 2, width, 2), colour(AppColors::bevelShadow));
}

// The 2 px make up for the fraction the cast drops, and keep number above zero for a measured
// delay. A number 25.2 px wide counts as 27, which gives 16 + 6 + 27 = 49.
int pingWidth(std::optional<std::int64_t> ping) {
    if (ping && *ping >= 99999) return 22;
    const int number =
        ping ? static_cast<int>(QFontMetricsF(pingFont()).horizontalAdvance(QString::number(*ping))) + 2 : 0;
    return 16 + (number ? 6 + number : 0);
}

void loadFonts() {
    // These fonts have to match the ones the rows ask for; the measured results themselves are not
    // used.
    QFontMetricsF(AppFonts::font(AppFonts::tovra, 18))
        .elidedText(QStringLiteral("Server 0123456789"), Qt::ElideRight, 60);
    QFontMetricsF(pingFont()).horizontalAdvance(QStringLiteral("0123456789"));
}

void paintPing(QPainter& painter, const QRect& box, std::optional<std::int64_t> ping, int loadingStep,
               Qt::LayoutDirection dir, const SignalBars& bars) {
    painter.setRenderHint(QPainter::Antialiasing, true);
    auto place = [&](QRectF r) { return RtlMirror::place(r, QRectF(box), dir); };
    if (!ping) {
        bars.paint(painter, place(QRectF(0, 3, 16, 16)), loadingStep);
    } else if (*ping >= 99999) {
        // The bars sit in the middle of the 22 px box, 3 px from either side, so this case needs
        // no mirroring.
        bars.paint(painter, QRectF(3, 3, 16, 16), 0);
        painter.setPen(QPen(colour(AppColors::signalUnlit), 2));
        painter.drawLine(QPointF(2, 2), QPointF(20, 20));
    } else {
        bars.paint(painter, place(QRectF(0, 3, 16, 16)), 4);
        // In a right-to-left row the number moves to the other side of the bars, but its digits
        // still read from left to right.
        painter.setLayoutDirection(Qt::LeftToRight);
        paintElidedLine(painter, place(QRectF(22, 0, box.width() - 22, 22)), QString::number(*ping), pingFont(),
                        colour(kPingText), Qt::AlignLeft | Qt::AlignVCenter);
    }
}

}  // namespace tovra::location_row_paint
