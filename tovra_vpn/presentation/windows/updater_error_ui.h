#pragma once

#include "tovra_vpn/platform/windows/updater/updater_error.h"

#include <QString>

namespace tovra {

class AppLocalizations;

// What the user reads when an update failed.
QString updaterErrorText(UpdaterError error, const AppLocalizations& texts);

}  // namespace tovra
