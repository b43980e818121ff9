#pragma once

#include "tovra_vpn/platform/windows/port_range.h"

#include <QHostAddress>
#include <QTcpServer>

#include <unistd.h>

namespace tovra::test {

// A block of loopback ports that only this test process uses, so parallel
// test processes (of this suite or of another checkout) never take each
// other's ports or meet each other's stand-ins. The block is claimed by
// listening on its first port for the life of the process; the rest of the
// block is the range.
inline PortRange testPortRange() {
    static const PortRange range = [] {
        // Below the kernel's ephemeral ports, where outgoing connections land.
        constexpr int kBase = 20000, kBlock = 64, kBlocks = (32768 - kBase) / kBlock;
        const int start = int(::getpid() % kBlocks);
        for (int i = 0; i < kBlocks; ++i) {
            const int claim = kBase + ((start + i) % kBlocks) * kBlock;
            // Kept open until the process ends (a static, so no leak is reported).
            static QTcpServer* holder = nullptr;
            holder = new QTcpServer();
            if (holder->listen(QHostAddress(QHostAddress::LocalHost), quint16(claim)))
                return PortRange{claim + 1, claim + kBlock - 1};
            delete holder;
            holder = nullptr;
        }
        return PortRange{};
    }();
    return range;
}

}  // namespace tovra::test
