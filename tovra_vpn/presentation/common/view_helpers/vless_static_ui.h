#pragma once

#include "tovra_vpn/domain/entities/vless_location.h"
#include "entities/vless_static.h"

#include <optional>
#include <string>

namespace tovra {

// How a server is shown: its country, title and flag, from its title.
struct VlessStaticUi {
    // The first known country the title names.
    static std::optional<VlessLocation> location(const VlessStatic& server);
    // The country's name and the title's first number ("Germany 2"), or the
    // title itself when it names no known country.
    static std::string displayTitle(const VlessStatic& server);
    // The country's circular flag, or the generic map picture.
    static std::string flagAsset(const VlessStatic& server);

    static constexpr const char* kCountryMapAsset = "assets/country_map.png";
};

}  // namespace tovra
