#pragma once

#include <string>
#include <string_view>

namespace tovra {

// The system-wide tunnel or the system proxy; the engine always uses `vpn`.
enum class ConnectMode {
    vpn,
    proxy,
};

// The value's name, e.g. "vpn".
constexpr std::string_view enumName(ConnectMode value) {
    switch (value) {
    case ConnectMode::vpn: return "vpn";
    case ConnectMode::proxy: return "proxy";
    }
    return "unknown";
}

// The text form (call it qualified, tovra::toString, from classes that have
// a toString member), e.g. "ConnectMode.vpn".
inline std::string toString(ConnectMode value) {
    return std::string("ConnectMode.") + std::string(enumName(value));
}

}  // namespace tovra
