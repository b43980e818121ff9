#pragma once

#include "tovra_vpn/core/router/route_definition.h"

#include <QString>

namespace tovra {

// A page frame with the screen's name and the location, for routes whose
// screen is not built yet.
PageFactory placeholderPage(const QString& screenName);

}  // namespace tovra
