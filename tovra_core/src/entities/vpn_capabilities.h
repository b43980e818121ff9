/*
 * Holds two facts about a platform, the way an app is identified for split tunneling and whether
 * sites can be split, and derives from them whether split tunneling is available at all. Both are
 * fixed at construction and usable in constant expressions; only the text form, built from a field
 * table, is made at run time.
 */
#pragma once

#include "entities/split_tunneling_app_id.h"
#include "entities/value_fields.h"

#include <string>

namespace tovra {

// What the platform's VPN service supports.
class VpnCapabilities {
public:
    // `Fields` is filled by position, so its members must stay in this order.
    constexpr VpnCapabilities(SplitTunnelingAppId appIdKind, bool siteSplitTunneling)
        : _f{appIdKind, siteSplitTunneling} {}

    constexpr SplitTunnelingAppId appIdKind() const noexcept { return _f.appIdKind; }
    constexpr bool siteSplitTunneling() const noexcept { return _f.siteSplitTunneling; }
    // Apps can be named, or else sites can bypass.
    constexpr bool splitTunneling() const noexcept {
        // False only for `none` together with no site support.
        return _f.appIdKind != SplitTunnelingAppId::none || _f.siteSplitTunneling;
    }

    std::string toString() const {
        using value_fields::field;
        // The table lives inside the method because `Fields` is private.
        static constexpr auto kFields = value_fields::table<Fields>(
            "VpnCapabilities",
            field("appIdKind", &Fields::appIdKind),
            field("siteSplitTunneling", &Fields::siteSplitTunneling));
        return value_fields::textForm(kFields, _f);
    }
    constexpr bool operator==(const VpnCapabilities&) const = default;

private:
    struct Fields {
        SplitTunnelingAppId appIdKind;
        bool siteSplitTunneling;
        constexpr bool operator==(const Fields&) const = default;
    };

    Fields _f;
};

}  // namespace tovra
