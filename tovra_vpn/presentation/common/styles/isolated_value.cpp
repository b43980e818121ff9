/*
 * Puts a value between two isolate characters only when the direction is right-to-left, making it
 * two characters longer there.
 */
#include "tovra_vpn/presentation/common/styles/isolated_value.h"

#include <QGuiApplication>

namespace tovra {

QString isolatedValue(const QString& value, Qt::LayoutDirection direction) {
    if (direction != Qt::RightToLeft) return value;
    return QChar(0x2068) + value + QChar(0x2069);
}

QString isolatedValue(const QString& value) { return isolatedValue(value, QGuiApplication::layoutDirection()); }

}  // namespace tovra
