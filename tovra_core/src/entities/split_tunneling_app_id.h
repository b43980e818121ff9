#pragma once

#include <string>
#include <string_view>

namespace tovra {

// How the platform names an application for split tunnelling.
enum class SplitTunnelingAppId {
    none,
    packageName,
    exeName,
};

// The value's name, e.g. "none".
constexpr std::string_view enumName(SplitTunnelingAppId value) {
    switch (value) {
    case SplitTunnelingAppId::none: return "none";
    case SplitTunnelingAppId::packageName: return "packageName";
    case SplitTunnelingAppId::exeName: return "exeName";
    }
    return "unknown";
}

// The text form (call it qualified, tovra::toString, from classes that have
// a toString member), e.g. "SplitTunnelingAppId.none".
inline std::string toString(SplitTunnelingAppId value) {
    return std::string("SplitTunnelingAppId.") + std::string(enumName(value));
}

}  // namespace tovra
