#pragma once

#include <string>

namespace tovra {

// The user name and password that guard Xray's local SOCKS inbound, made
// fresh for each run: without them any account of the machine could send
// its traffic through the tunnel. Each holds 1 to 255 bytes (SOCKS5 carries
// their lengths in one byte).
struct SocksAccount {
    std::string user;
    std::string password;

    bool isUsable() const {
        return !user.empty() && user.size() <= 255 && !password.empty() && password.size() <= 255;
    }
};

}  // namespace tovra
