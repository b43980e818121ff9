/*
 * Finds usable loopback ports by listening on each candidate in turn and closing the listener at
 * once, so nothing is reserved for the caller.
 */
#include "tovra_vpn/platform/windows/network_utils.h"

#include <QHostAddress>
#include <QTcpServer>

#include <algorithm>

namespace tovra {

QCoro::Task<std::vector<int>> NetworkUtils::findFreePorts(PortRange range) {
    std::vector<int> ports;
    int candidate = range.first;
    while (ports.size() < kPortsPerRun && candidate <= range.last) {
        const std::optional<int> port = co_await findFreePort(candidate, range.last);
        if (!port) break;
        ports.push_back(*port);
        // Continuing past the hit keeps the ports distinct: after 13000 the search resumes at
        // 13001.
        candidate = *port + 1;
    }
    co_return ports;
}

QCoro::Task<std::optional<int>> NetworkUtils::findFreePort(int first, int last) {
    // Listening on port 0 would let the system choose one, and values above 65535 would wrap in
    // the quint16 cast.
    for (int port = std::max(first, 1); port <= std::min(last, 65535); ++port) {
        QTcpServer probe;
        if (probe.listen(QHostAddress(QHostAddress::LocalHost), quint16(port))) {
            probe.close();
            co_return port;
        }
    }
    co_return std::nullopt;
}

}  // namespace tovra
