#pragma once

#include <QLayout>
#include <QWidget>

namespace tovra {

// What becomes of the widgets a cleared layout held, until they go on the
// loop's next turn: left as they are, or hidden at once.
enum class ClearedWidgets { leave, hide };

// Empties `layout` for a rebuild: each item is taken out and deleted, and
// each widget deleted later, since the caller may be running inside one.
inline void clearLayout(QLayout* layout, ClearedWidgets widgets = ClearedWidgets::leave) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            if (widgets == ClearedWidgets::hide) widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
}

}  // namespace tovra
