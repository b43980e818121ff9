// Any bytes as an answer of Xray's observatory and routing services: what
// parses is turned into delays and a balancer target without a crash, and
// each delay is the reported one saturated to int.
#include "xray/xray_answers.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const int length = int(std::min<std::size_t>(size, std::size_t(std::numeric_limits<int>::max())));
    xray::core::app::observatory::command::GetOutboundStatusResponse status;
    if (status.ParseFromArray(data, length)) {
        const auto delays = tovra::delaysFromAnswer(status);
        for (const auto& outbound : status.status().status()) {
            const auto it = delays.find(outbound.outbound_tag());
            if (it == delays.end()) std::abort();
            if (outbound.delay() >= 0 && std::int64_t(it->second) > outbound.delay()) std::abort();
        }
    }
    xray::app::router::command::GetBalancerInfoResponse balancer;
    if (balancer.ParseFromArray(data, length)) {
        const auto target = tovra::targetFromAnswer(balancer);
        if (target && target->empty() && !balancer.balancer().override().target().empty()) std::abort();
    }
    return 0;
}
