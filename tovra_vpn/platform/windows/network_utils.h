#pragma once

#include "tovra_vpn/platform/windows/port_range.h"

#include <QCoro/QCoroTask>

#include <optional>
#include <vector>

namespace tovra {

// The free-port search for the loopback ports of a connection.
class NetworkUtils {
public:
    static constexpr int kFirstPort = PortRange{}.first;
    static constexpr int kLastPort = PortRange{}.last;
    static constexpr int kPortsPerRun = 3;

    // Up to three free ports of `range` (13000..14000 unless told) in
    // ascending order; fewer when the range runs out.
    static QCoro::Task<std::vector<int>> findFreePorts(PortRange range = {});

    // The first port from `first` up to `last` that can be bound on
    // 127.0.0.1, or none. Free at the moment of the test only.
    static QCoro::Task<std::optional<int>> findFreePort(int first, int last = kLastPort);
};

}  // namespace tovra
