#pragma once

namespace tovra {

// The loopback TCP ports a connection may take, both ends included.
struct PortRange {
    int first = 13000;
    int last = 14000;

    bool operator==(const PortRange&) const = default;
};

}  // namespace tovra
