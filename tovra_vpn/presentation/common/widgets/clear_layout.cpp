/*
 * Drains a layout from the front until takeAt() returns null, deleting items at once but their
 * widgets through deleteLater().
 */
#include "tovra_vpn/presentation/common/widgets/clear_layout.h"

#include <QLayout>
#include <QWidget>

namespace tovra {

void clearLayout(QLayout* layout, ClearedWidgets widgets) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            if (widgets == ClearedWidgets::hide) widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
}

}  // namespace tovra
