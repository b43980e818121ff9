#pragma once

#include "entities/vless_static.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace tovra {

// The automatic choice among `servers`: of the best auto priority (1 and
// up, lower first), the server with the lowest live ping, the first among
// equals. `pingOf(i)` gives server i's ping; `allowed(i)`, asked only of a
// server that would be chosen (it may cost), whether it may be. None when no
// server qualifies. The engine steers Xray by it and the screens show it:
// one rule for both.
template <typename PingOf, typename Allowed>
const VlessStatic* priorityTarget(const std::vector<VlessStatic>& servers, PingOf pingOf, Allowed allowed) {
    const VlessStatic* best = nullptr;
    std::int64_t bestPriority = 0;
    std::int64_t bestPing = 0;
    for (std::size_t i = 0; i < servers.size(); ++i) {
        const VlessStatic& server = servers[i];
        if (!server.autoPriority() || *server.autoPriority() < 1) continue;
        const std::int64_t priority = *server.autoPriority();
        if (best && priority > bestPriority) continue;
        const std::optional<std::int64_t> ping = pingOf(i);
        if (!ping || *ping >= VlessStatic::kDeadPing) continue;
        if (best && priority == bestPriority && *ping >= bestPing) continue;
        if (!allowed(i)) continue;
        best = &server;
        bestPriority = priority;
        bestPing = *ping;
    }
    return best;
}

}  // namespace tovra
