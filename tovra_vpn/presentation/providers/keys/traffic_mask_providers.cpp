#include "tovra_vpn/presentation/providers/keys/traffic_mask_providers.h"

namespace tovra {

QCoro::Task<std::vector<TrafficMask>> loadTrafficMasks(std::shared_ptr<TrafficMaskRepository> repository) {
    std::vector<TrafficMask> masks = co_await repository->getMasks();
    co_return masks;
}

QCoro::Task<std::vector<std::string>> loadAllowedDomains(std::shared_ptr<ApiClient> api) {
    std::vector<std::string> domains = co_await api->getAllowedDomains();
    co_return domains;
}

}  // namespace tovra
