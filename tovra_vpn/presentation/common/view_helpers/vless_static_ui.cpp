/*
 * Derives a server's country, title and flag from its title alone, leaving the parsing to
 * VlessLocation; a title without a known country gets the map picture.
 */
#include "tovra_vpn/presentation/common/view_helpers/vless_static_ui.h"

namespace tovra {

std::optional<VlessLocation> VlessStaticUi::location(const VlessStatic& server) {
    return VlessLocation::fromTitle(server.title());
}

std::string VlessStaticUi::displayTitle(const VlessStatic& server) { return VlessLocation::shownTitle(server.title()); }

std::string VlessStaticUi::flagAsset(const VlessStatic& server) {
    const auto country = location(server);
    return country ? country->circleFlagAsset() : kCountryMapAsset;
}

}  // namespace tovra
