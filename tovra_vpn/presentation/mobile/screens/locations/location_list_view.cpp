/*
 * Turns mouse and key input on the server list into taps, and narrows change reports to the rows
 * in view. A press remembers the row under the pointer; the release looks the row up again and
 * calls the tap callback only when both are the same. Space and Enter call it directly for the
 * current row. Presses, moves, releases and keys share one filter that drops invalid and disabled
 * rows.
 */
#include "tovra_vpn/presentation/mobile/screens/locations/location_list_view.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>

#include <algorithm>

namespace tovra {

LocationListView::LocationListView(std::function<void(const QModelIndex&)> onTap) : _onTap(std::move(onTap)) {
    setObjectName("LocationList");
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    verticalScrollBar()->setSingleStep(20);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    viewport()->setMouseTracking(true);
}

// With rows 10 to 20 in view, a report of 0 to 15 goes on as 10 to 15, and one of 21 to 30 is
// dropped. Rows out of view lose nothing, since they read the model when they are next painted.
// With no row at the top the report passes on whole.
void LocationListView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                                   const QList<int>& roles) {
    const QModelIndex top = indexAt(QPoint(0, 0));
    if (!isVisible() || !top.isValid() || !model()) {
        QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
        return;
    }
    const QModelIndex bottom = indexAt(QPoint(0, viewport()->height() - 1));
    const int last = bottom.isValid() ? bottom.row() : model()->rowCount() - 1;
    const int from = std::max(topLeft.row(), top.row());
    const int to = std::min(bottomRight.row(), last);
    if (from > to) return;
    QAbstractItemView::dataChanged(model()->index(from, 0), model()->index(to, 0), roles);
}

void LocationListView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    _pressed = tappable(indexAt(event->position().toPoint()));
}

void LocationListView::mouseMoveEvent(QMouseEvent* event) {
    const bool over = tappable(indexAt(event->position().toPoint())).isValid();
    viewport()->setCursor(over ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void LocationListView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    // The stored press is cleared before the callback runs. A persistent index turns invalid when
    // its row is removed, so a row that went away between press and release is not tapped.
    const QPersistentModelIndex pressed = _pressed;
    _pressed = QPersistentModelIndex();
    if (pressed.isValid() && tappable(indexAt(event->position().toPoint())) == pressed) _onTap(pressed);
}

void LocationListView::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Enter:
    case Qt::Key_Return:
        if (const QModelIndex current = tappable(currentIndex()); current.isValid()) {
            _onTap(current);
            return;
        }
        break;
    default: break;
    }
    QListView::keyPressEvent(event);
}

QModelIndex LocationListView::tappable(const QModelIndex& index) {
    return index.isValid() && (index.flags() & Qt::ItemIsEnabled) ? index : QModelIndex();
}

}  // namespace tovra
