#pragma once

#include <QMargins>
#include <QRect>
#include <QRgb>

#include <optional>

class QPainter;

namespace tovra {

// One edge of a frame layer; width 0 means the edge is absent.
struct PixelEdge {
    QRgb color = 0;
    int width = 0;
};

// A rectangular layer with four edges inside its bounds and an optional face
// that fills what the edges leave.
struct PixelLayer {
    PixelEdge top;
    PixelEdge left;
    PixelEdge right;
    PixelEdge bottom;
    std::optional<QRgb> face;

    QMargins edges() const { return {left.width, top.width, right.width, bottom.width}; }
};

// A bevelled frame: an outer layer drawn around an inner one. Where two edges
// of a layer meet, the corner is split along the line from the layer's outer
// corner to the edges' inner corner (a 45° seam for equal widths); the pixels
// on that line belong to the top or bottom edge. Next to an absent edge the
// present one runs to the very corner.
struct PixelFrame {
    PixelLayer outer;
    PixelLayer inner;

    // Room the two layers' edges take from the content.
    QMargins edges() const { return outer.edges() + inner.edges(); }

    static PixelFrame raisedWindow();
    static PixelFrame raised();
    static PixelFrame pressed();
    static PixelFrame sunken(QRgb face);
    static PixelFrame whiteRest();
    static PixelFrame whiteHeld();
    static PixelFrame knob();
    static PixelFrame checkBox();
    static PixelFrame footerEdge();
};

// Device pixels per logical pixel of what `painter` paints on.
qreal devicePixelScale(const QPainter& painter);

// Paints one layer filling `rect` (logical pixels, whole numbers) at the
// painter's device pixel ratio; returns the rectangle inside its edges.
QRect paintPixelLayer(QPainter& painter, const QRect& rect, const PixelLayer& layer);

// Paints both layers of `frame` filling `rect`; returns the content rectangle.
QRect paintPixelFrame(QPainter& painter, const QRect& rect, const PixelFrame& frame);

}  // namespace tovra
