#pragma once

#include <string>

namespace tovra {

// The id that guards the loopback hop from sing-box into Xray, made fresh
// for each run: Xray's VLESS inbound takes only connections that open with
// it, and UDP travels inside those connections, so no other account of the
// machine can send anything through the tunnel. Both cores read it as a
// UUID; only the canonical lower-case form is taken, which each prints back
// unchanged (so the log redaction finds it).
struct HopAccount {
    std::string id;

    bool isUsable() const {
        if (id.size() != 36) return false;
        for (std::size_t i = 0; i < id.size(); ++i) {
            const char c = id[i];
            const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
            if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
        }
        return true;
    }
};

}  // namespace tovra
