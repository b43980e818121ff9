#pragma once

#include <QString>
#include <QStringView>
#include <optional>

#include "tovra_vpn/l10n/gen/app_localizations.h"

namespace tovra {

// Words the wait of a rate-limited sign-in for tooManyRequestsMessage: a
// positive number of seconds as "{sec}" or "{min} {sec}"; otherwise the
// scope "day" as 24 hours and any other scope as 1 hour.
QString retryWaitText(const AppLocalizations &texts, std::optional<qint64> retryAfterSeconds,
                      QStringView scope);

}  // namespace tovra
