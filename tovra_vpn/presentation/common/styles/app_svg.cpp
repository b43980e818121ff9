/*
 * Builds the icon as SVG text, one rect per bar, with each fill chosen by comparing `step` with
 * the bar's number.
 */
#include "tovra_vpn/presentation/common/styles/app_svg.h"

namespace tovra::AppSvg {

QString signalLoading(int step) {
    struct Bar {
        double x0, x1, y0;
    };
    static constexpr Bar kBars[4] = {{0.40, 3.21, 9.09}, {4.53, 7.34, 7.35}, {8.66, 11.47, 5.11}, {12.79, 15.60, 1.96}};
    constexpr double kBottom = 14.04;
    QString svg = QStringLiteral(
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\" viewBox=\"0 0 16 16\" fill=\"none\">");
    for (int i = 0; i < 4; ++i) {
        const Bar& bar = kBars[i];
        // The bars share a bottom edge, so the first is 14.04 - 9.09 = 4.95 high. Two fixed
        // decimals keep rounding residue of the subtraction out of the text. Step 0 lights none,
        // and steps above 4 light all four.
        svg += QStringLiteral("<rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" rx=\"0.31\" fill=\"%5\"/>")
                   .arg(bar.x0)
                   .arg(bar.y0)
                   .arg(bar.x1 - bar.x0, 0, 'f', 2)
                   .arg(kBottom - bar.y0, 0, 'f', 2)
                   .arg(step >= i + 1 ? QStringLiteral("#26156B") : QStringLiteral("#737373"));
    }
    svg += QStringLiteral("</svg>");
    return svg;
}

}  // namespace tovra::AppSvg
