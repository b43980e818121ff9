/*
 * Builds bevelled frames from two nested layers of coloured edges and paints them on exact device
 * pixels. The factory functions only describe colours and widths. Painting goes layer by layer:
 * each one converts its logical rectangle to device pixels, fills the face, the four edge strips
 * and the corners between them, and returns the rectangle left inside, which becomes the bounds of
 * the next layer.
 */
#include "tovra_vpn/presentation/common/styles/pixel_frame.h"

#include "tovra_vpn/presentation/common/styles/app_colors.h"

#include <QPaintDevice>
#include <QPainter>

#include <cmath>

namespace tovra {

namespace {

using namespace AppColors;

PixelEdge edge(QRgb color, int width = 2) { return {color, width}; }

// Paints in device pixels: `unit` is one device pixel in logical units.
struct DevicePainter {
    QPainter& painter;
    qreal unit;

    void fill(int x, int y, int w, int h, QRgb color) const {
        // Absent edges arrive here with zero width, and a rectangle smaller than its edges gives a
        // negative size; both paint nothing.
        if (w <= 0 || h <= 0) return;
        painter.fillRect(QRectF(x * unit, y * unit, w * unit, h * unit), QColor::fromRgba(color));
    }
};

// A corner between a vertical edge (width `vw`, device pixels) and a
// horizontal one (`hw`). (ox, oy) is the outer corner pixel's top-left,
// sx/sy point inwards (+1 or -1). A pixel whose centre lies on the seam or on
// the horizontal edge's side belongs to the horizontal edge.
void paintCorner(const DevicePainter& out, int ox, int oy, int sx, int sy, const PixelEdge& vertical, int vw,
                 const PixelEdge& horizontal, int hw) {
    for (int v = 0; v < hw; ++v) {
        for (int u = 0; u < vw; ++u) {
            // This compares pixel centres with the diagonal, cross-multiplied to avoid a division.
            // With both widths 2, the pixel at u 0, v 1 gives 3 <= 1 and goes to the vertical
            // edge; the other three go to the horizontal one.
            const bool toHorizontal = (v + 0.5) * vw <= (u + 0.5) * hw;
            const int x = sx > 0 ? ox + u : ox - u;
            const int y = sy > 0 ? oy + v : oy - v;
            out.fill(x, y, 1, 1, toHorizontal ? horizontal.color : vertical.color);
        }
    }
}

}  // namespace

qreal devicePixelScale(const QPainter& painter) {
    // The device transform carries the pixel ratio also when a widget is
    // rendered into an image of another ratio.
    const qreal scale = std::abs(painter.deviceTransform().m11());
    // A quarter turn makes this matrix entry zero, and the caller divides by the result, so the
    // device's own ratio steps in.
    if (scale > 0) return scale;
    return painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
}

PixelFrame PixelFrame::raisedWindow() {
    // Values follow the field order top, left, right, bottom, face. With no outer top or left
    // edge, the inner layer starts at the frame's own top-left corner; the edges take 3 pixels at
    // the top and left and 4 at the right and bottom.
    return {{{}, {}, edge(bevelDark), edge(bevelDark), std::nullopt},
            {edge(bevelLight, 3), edge(bevelLight, 3), edge(bevelShadow), edge(bevelShadow), faceGrey}};
}

PixelFrame PixelFrame::raised() {
    return {{{}, {}, edge(bevelDark), edge(bevelDark), std::nullopt},
            {edge(bevelLight), edge(bevelLight), edge(bevelShadow), edge(bevelShadow), faceGrey}};
}

PixelFrame PixelFrame::pressed() { return sunken(faceGrey); }

PixelFrame PixelFrame::sunken(QRgb face) {
    return {{edge(bevelDark), edge(bevelDark), edge(bevelLight), edge(bevelLight), face},
            {edge(bevelShadow), edge(bevelShadow), edge(sunkenLight), edge(sunkenLight), face}};
}

PixelFrame PixelFrame::whiteRest() {
    return {{edge(bevelLight), edge(bevelLight), edge(bevelDark), edge(bevelDark), white},
            {{}, {}, edge(sunkenLight), edge(sunkenLight), std::nullopt}};
}

PixelFrame PixelFrame::whiteHeld() {
    return {{edge(bevelDark), edge(bevelDark), edge(bevelLight), edge(bevelLight), white},
            {edge(sunkenLight), edge(sunkenLight), {}, {}, std::nullopt}};
}

PixelFrame PixelFrame::knob() {
    return {{edge(bevelLight), edge(bevelLight), edge(bevelDark), edge(bevelDark), std::nullopt},
            {{}, {}, edge(bevelShadow), edge(bevelShadow), faceGrey}};
}

PixelFrame PixelFrame::checkBox() {
    return {{edge(black), edge(black), edge(white), edge(white), std::nullopt},
            {edge(checkBoxShadow), edge(checkBoxShadow), edge(checkBoxLight), edge(checkBoxLight), white}};
}

PixelFrame PixelFrame::footerEdge() {
    // The empty inner layer has neither edges nor face, so it paints nothing and leaves the
    // content rectangle as it is.
    return {{edge(bevelLight), edge(bevelLight), {}, {}, faceGrey}, {}};
}

QRect paintPixelLayer(QPainter& painter, const QRect& rect, const PixelLayer& layer) {
    const qreal dpr = devicePixelScale(painter);
    const auto device = [dpr](int logical) { return static_cast<int>(std::lround(logical * dpr)); };
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    const DevicePainter out{painter, 1.0 / dpr};
    const int x0 = device(rect.left()), y0 = device(rect.top());
    // Both ends are rounded as positions, not the size, so rectangles that share a logical border
    // share the device pixel border too. QRect::right() is one less than left plus width, hence
    // the sum.
    const int x1 = device(rect.left() + rect.width()), y1 = device(rect.top() + rect.height());
    const int t = device(layer.top.width), l = device(layer.left.width);
    const int r = device(layer.right.width), b = device(layer.bottom.width);

    // The face and the strips leave the corners out. Where one of two meeting edges has width 0,
    // the corner loop has no pixels and the other edge's strip already reaches the end.
    if (layer.face) out.fill(x0 + l, y0 + t, x1 - x0 - l - r, y1 - y0 - t - b, *layer.face);
    out.fill(x0 + l, y0, x1 - x0 - l - r, t, layer.top.color);
    out.fill(x0 + l, y1 - b, x1 - x0 - l - r, b, layer.bottom.color);
    out.fill(x0, y0 + t, l, y1 - y0 - t - b, layer.left.color);
    out.fill(x1 - r, y0 + t, r, y1 - y0 - t - b, layer.right.color);
    paintCorner(out, x0, y0, +1, +1, layer.left, l, layer.top, t);
    // The far corners start at the last pixel inside, one before the exclusive end, and step
    // backwards.
    paintCorner(out, x1 - 1, y0, -1, +1, layer.right, r, layer.top, t);
    paintCorner(out, x0, y1 - 1, +1, -1, layer.left, l, layer.bottom, b);
    paintCorner(out, x1 - 1, y1 - 1, -1, -1, layer.right, r, layer.bottom, b);
    painter.restore();
    return rect.marginsRemoved(layer.edges());
}

QRect paintPixelFrame(QPainter& painter, const QRect& rect, const PixelFrame& frame) {
    // The inner call runs first, so the outer layer is painted before its remaining rectangle is
    // used for the inner one.
    return paintPixelLayer(painter, paintPixelLayer(painter, rect, frame.outer), frame.inner);
}

}  // namespace tovra
