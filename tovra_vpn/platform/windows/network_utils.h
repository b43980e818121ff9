#pragma once

#include <QCoro/QCoroTask>

#include <optional>
#include <vector>

namespace tovra {

// The free-port search for the loopback ports of a connection.
class NetworkUtils {
public:
    static constexpr int kFirstPort = 13000;
    static constexpr int kLastPort = 14000;
    static constexpr int kPortsPerRun = 3;

    // Up to three free ports of 13000..14000 in ascending order; fewer when
    // the range runs out.
    static QCoro::Task<std::vector<int>> findFreePorts();

    // The first port from `first` up to 14000 that can be bound on
    // 127.0.0.1, or none. Free at the moment of the test only.
    static QCoro::Task<std::optional<int>> findFreePort(int first);
};

}  // namespace tovra
