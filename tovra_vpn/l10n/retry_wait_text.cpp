/*
 * Chooses the wording of a wait from its seconds, or from the scope when no positive number is
 * given.
 */
#include "tovra_vpn/l10n/retry_wait_text.h"

namespace tovra {

QString retryWaitText(const AppLocalizations &texts, std::optional<qint64> retryAfterSeconds,
                      QStringView scope) {
  if (retryAfterSeconds && *retryAfterSeconds > 0) {
    // 125 gives 2 and 5; 45 gives 0 minutes, so the seconds-only text.
    const qint64 minutes = *retryAfterSeconds / 60;
    const qint64 seconds = *retryAfterSeconds % 60;
    return minutes < 1 ? texts.retryAfterSec(seconds) : texts.retryAfterMinSec(minutes, seconds);
  }
  return scope == u"day" ? texts.retryAfter24Hours() : texts.retryAfter1Hour();
}

}  // namespace tovra
