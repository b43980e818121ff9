#pragma once

#include <QString>

namespace tovra {

// A used amount in gigabytes: whole from 10 on, else one decimal without a
// trailing ".0"; always with "." whatever the language.
QString formatUsedTraffic(double gigabytes);
// A limit in gigabytes: "50GB" below 1024, else terabytes with at most one
// decimal ("1.5TB").
QString formatTrafficLimit(double gigabytes);

}  // namespace tovra
