#pragma once

#include <QListView>
#include <QPersistentModelIndex>

#include <functional>

namespace tovra {

// The rows' view: a press and release on the same row taps it, as a button
// does, and so do Space and Enter on the current row; nothing is selected.
class LocationListView : public QListView {
public:
    explicit LocationListView(std::function<void(const QModelIndex&)> onTap);

protected:
    // A row's height follows from its kind alone, never from its data: a
    // change of delays repaints its rows without laying out the whole list
    // again, as the list view does for any change. Only the rows shown are
    // passed on: the view measures every row it is told of.
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                     const QList<int>& roles = QList<int>()) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override { mousePressEvent(event); }
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    static QModelIndex tappable(const QModelIndex& index);
    std::function<void(const QModelIndex&)> _onTap;
    QPersistentModelIndex _pressed;
};

}  // namespace tovra
