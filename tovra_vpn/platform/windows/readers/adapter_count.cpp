/*
 * Turns a script's printed number into a count: "3\r\n" gives 3, empty output 0.
 */
#include "tovra_vpn/platform/windows/readers/adapter_count.h"

#include <QString>

namespace tovra {

int adapterCountFromOutput(const QByteArray& output) {
    bool ok = false;
    const int count = QString::fromUtf8(output).trimmed().toInt(&ok, 10);
    return ok && count > 0 ? count : 0;
}

}  // namespace tovra
