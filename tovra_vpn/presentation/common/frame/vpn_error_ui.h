#pragma once

#include "entities/vpn_error_code.h"
#include "tovra_vpn/l10n/gen/app_localizations.h"

#include <QString>

namespace tovra {

// The sentence shown for a failed connection.
QString vpnErrorText(const AppLocalizations& texts, VpnErrorCode code);

}  // namespace tovra
