/*
 * Formats gigabyte amounts as short text, with at most one decimal.
 */
#include "tovra_vpn/presentation/mobile/screens/usage_stats/usage_stats_format.h"

#include <cmath>

namespace tovra {

namespace {

QString oneDecimal(double value) {
    QString text = QString::number(value, 'f', 1);
    // Stripping follows rounding: 2.96 becomes "3.0", then "3"; -0.04 becomes "-0.0", "-0" and
    // lastly "0".
    if (text.endsWith(QLatin1String(".0"))) text.chop(2);
    if (text == QLatin1String("-0")) text = QStringLiteral("0");
    return text;
}

QString whole(double value) { return QString::number(static_cast<long long>(std::round(value))); }

}  // namespace

QString formatUsedTraffic(double gigabytes) { return gigabytes >= 10 ? whole(gigabytes) : oneDecimal(gigabytes); }

QString formatTrafficLimit(double gigabytes) {
    // 500 gives "500GB"; 1536 / 1024 gives "1.5TB".
    if (gigabytes < 1024) return whole(gigabytes) + QStringLiteral("GB");
    return oneDecimal(gigabytes / 1024) + QStringLiteral("TB");
}

}  // namespace tovra
