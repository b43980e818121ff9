/*
 * Draws one step of the loading bars, parsing the picture of a step at its first paint and keeping
 * the renderer for later ones.
 */
#include "tovra_vpn/presentation/mobile/screens/locations/signal_bars.h"

#include "tovra_vpn/presentation/common/styles/app_svg.h"

#include <QSvgRenderer>

#include <algorithm>

namespace tovra {

SignalBars::SignalBars() = default;
SignalBars::~SignalBars() = default;

void SignalBars::paint(QPainter& painter, const QRectF& rect, int step) const {
    // A step out of range draws the nearest one: 7 gives 4, -1 gives 0.
    const int at = std::clamp(step, 0, kSteps - 1);
    auto& svg = _steps[std::size_t(at)];
    if (!svg) svg = std::make_unique<QSvgRenderer>(AppSvg::signalLoading(at).toUtf8());
    svg->render(&painter, rect);
}

}  // namespace tovra
