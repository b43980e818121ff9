#pragma once

namespace tovra {

// The tag of every log line of the Windows connection layer.
inline constexpr char kVpnWindowsLogTag[] = "VpnWindows";

}  // namespace tovra
