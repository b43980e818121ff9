/*
 * Reduces two Xray API answers to plain values: a delay for each outbound tag, and the tag a
 * balancer points to. Unset protobuf fields read as defaults, so an empty answer gives an empty
 * map or no target.
 */
#include "xray/answers/xray_answers.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace tovra {

std::map<std::string, int> delaysFromAnswer(
    const xray::core::app::observatory::command::GetOutboundStatusResponse& answer) {
    std::map<std::string, int> delays;
    for (const auto& status : answer.status().status()) {
        // Saturate: a wrapped huge delay would read as a fast server.
        const auto delay = std::clamp<std::int64_t>(status.delay(), std::numeric_limits<int>::min(),
                                                    std::numeric_limits<int>::max());
        // The clamp makes this cast exact: 3000000000 arrives as 2147483647, where a bare cast
        // would give -1294967296.
        delays[status.outbound_tag()] = static_cast<int>(delay);
    }
    return delays;
}

std::optional<std::string> targetFromAnswer(const xray::app::router::command::GetBalancerInfoResponse& answer) {
    const auto& balancer = answer.balancer();
    if (!balancer.override().target().empty()) return balancer.override().target();
    if (balancer.principle_target().tag_size() > 0) return balancer.principle_target().tag(0);
    return std::nullopt;
}

}  // namespace tovra
