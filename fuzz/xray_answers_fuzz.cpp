// Any bytes as an answer of Xray's observatory and routing services: what
// parses is turned into delays and a balancer target without a crash, and
// each delay is the reported one saturated to int.
#include "xray/answers/xray_answers.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <map>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const int length = int(std::min<std::size_t>(size, std::size_t(std::numeric_limits<int>::max())));
    xray::core::app::observatory::command::GetOutboundStatusResponse status;
    if (status.ParseFromArray(data, length)) {
        const auto delays = tovra::delaysFromAnswer(status);
        // A tag reported twice keeps its last delay.
        std::map<std::string, std::int64_t> reported;
        for (const auto& outbound : status.status().status()) reported[outbound.outbound_tag()] = outbound.delay();
        for (const auto& [tag, delay] : reported) {
            const auto it = delays.find(tag);
            if (it == delays.end()) std::abort();
            if (delay >= 0 && std::int64_t(it->second) > delay) std::abort();
        }
    }
    xray::app::router::command::GetBalancerInfoResponse balancer;
    if (balancer.ParseFromArray(data, length)) {
        const auto target = tovra::targetFromAnswer(balancer);
        if (target && target->empty() && !balancer.balancer().override().target().empty()) std::abort();
    }
    return 0;
}
