#pragma once

#include "entities/connection_engine_config.h"

#include <chrono>
#include <string>

namespace tovra {

// The waits and time limits of the Windows VPN service. The defaults are the
// production values; tests shorten the ones their case is not about.
struct VpnServiceWindowsSettings {
    // After both cores were started, before "CONNECTED".
    std::chrono::milliseconds startSettle{1000};
    // After the clean-up of a running tunnel, before a new connect looks for ports.
    std::chrono::milliseconds reconnectPause{1000};
    std::chrono::milliseconds adapterCountTimeout{5000};
    std::chrono::milliseconds adapterRemovalTimeout{10000};
    std::chrono::milliseconds controlApiTimeout{5000};
    // What Xray's observatory asks through every server: the `probeUrl` of
    // the engine's configuration, which the application passes here too.
    std::string probeUrl = ConnectionEngineConfig().probeUrl();
};

}  // namespace tovra
