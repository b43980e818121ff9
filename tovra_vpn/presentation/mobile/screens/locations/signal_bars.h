#pragma once

#include <QRectF>

#include <array>
#include <memory>

class QPainter;
class QSvgRenderer;

namespace tovra {

// The signal bars of each step, parsed once per list: every row on screen
// draws them at each paint and at each step of the loading bars.
class SignalBars {
public:
    static constexpr int kSteps = 5;
    SignalBars();
    ~SignalBars();
    void paint(QPainter& painter, const QRectF& rect, int step) const;

private:
    mutable std::array<std::unique_ptr<QSvgRenderer>, kSteps> _steps;
};

}  // namespace tovra
