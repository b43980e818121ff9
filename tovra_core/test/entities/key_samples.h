#pragma once

// Servers and keys that the model's tests build over and over.

#include "entities/vpn_key.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tovra::key_samples {

inline constexpr std::int64_t kDead = VlessStatic::kDeadPing;

// A server whose identity is its port, with the given priority and ping.
inline VlessStatic server(int port, std::optional<std::int64_t> priority = std::nullopt,
                          std::optional<std::int64_t> ping = std::nullopt) {
    return VlessStatic({.staticLink = "vless://u@h:" + std::to_string(port),
                        .title = "s" + std::to_string(port),
                        .address = "h",
                        .port = port,
                        .uuid = "u",
                        .ping = ping,
                        .autoPriority = priority});
}

inline VpnKey keyWith(std::vector<VlessStatic> servers, std::optional<VlessStatic> pin = std::nullopt) {
    return VpnKey({.id = "k", .title = "Key", .vlessStatics = std::move(servers), .currentVlessStatic = std::move(pin)});
}

}  // namespace tovra::key_samples
