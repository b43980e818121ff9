#pragma once

#include "entities/split_tunneling_app_id.h"
#include "entities/text_form.h"

#include <string>

namespace tovra {

// What the platform's VPN service supports.
class VpnCapabilities {
public:
    constexpr VpnCapabilities(SplitTunnelingAppId appIdKind, bool siteSplitTunneling)
        : appIdKind_(appIdKind), siteSplitTunneling_(siteSplitTunneling) {}

    constexpr SplitTunnelingAppId appIdKind() const noexcept { return appIdKind_; }
    constexpr bool siteSplitTunneling() const noexcept { return siteSplitTunneling_; }
    // Apps can be named, or else sites can bypass.
    constexpr bool splitTunneling() const noexcept {
        return appIdKind_ != SplitTunnelingAppId::none || siteSplitTunneling_;
    }

    std::string toString() const {
        return text_form::Builder("VpnCapabilities")
            .field("appIdKind", tovra::toString(appIdKind_))
            .field("siteSplitTunneling", siteSplitTunneling_)
            .str();
    }
    constexpr bool operator==(const VpnCapabilities&) const = default;

private:
    SplitTunnelingAppId appIdKind_;
    bool siteSplitTunneling_;
};

}  // namespace tovra
