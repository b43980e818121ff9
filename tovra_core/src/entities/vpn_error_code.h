#pragma once

#include <string>
#include <string_view>

namespace tovra {

// The codes of a failed connection; the screens choose their message by the
// index, so the order (0 = noLocations ... 10 = unknown) is fixed.
enum class VpnErrorCode : int {
    noLocations,
    keyReissued,
    noPermission,
    portsUnavailable,
    configWriteFailed,
    singBoxStartFailed,
    xrayStartFailed,
    proxySetFailed,
    changeLocationFailed,
    platformNotSupported,
    unknown,
};

// The value's name, e.g. "noLocations".
constexpr std::string_view enumName(VpnErrorCode value) {
    switch (value) {
    case VpnErrorCode::noLocations: return "noLocations";
    case VpnErrorCode::keyReissued: return "keyReissued";
    case VpnErrorCode::noPermission: return "noPermission";
    case VpnErrorCode::portsUnavailable: return "portsUnavailable";
    case VpnErrorCode::configWriteFailed: return "configWriteFailed";
    case VpnErrorCode::singBoxStartFailed: return "singBoxStartFailed";
    case VpnErrorCode::xrayStartFailed: return "xrayStartFailed";
    case VpnErrorCode::proxySetFailed: return "proxySetFailed";
    case VpnErrorCode::changeLocationFailed: return "changeLocationFailed";
    case VpnErrorCode::platformNotSupported: return "platformNotSupported";
    case VpnErrorCode::unknown: return "unknown";
    }
    return "unknown";
}

// The text form (call it qualified, tovra::toString, from classes that have
// a toString member), e.g. "VpnErrorCode.noLocations".
inline std::string toString(VpnErrorCode value) {
    return std::string("VpnErrorCode.") + std::string(enumName(value));
}

}  // namespace tovra
