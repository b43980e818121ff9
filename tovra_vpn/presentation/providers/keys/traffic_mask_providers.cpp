/*
 * Builds the mask repository from the API client and the clock, and wraps two reads as coroutines
 * for the providers that load them.
 */
#include "tovra_vpn/presentation/providers/keys/traffic_mask_providers.h"

#include "tovra_vpn/data/datasources/remote/api_client.h"
#include "tovra_vpn/data/repositories/remote/traffic_mask_repository_impl.h"

namespace tovra {

const Provider<std::shared_ptr<TrafficMaskRepository>> trafficMaskRepositoryProvider(
    "trafficMaskRepositoryProvider", [](Ref& ref) -> std::shared_ptr<TrafficMaskRepository> {
        return std::make_shared<TrafficMaskRepositoryImpl>(ref.watch(apiClientProvider),
                                                           ref.watch(trafficMaskClockProvider));
    });

// The pointer is taken by value so that the coroutine frame owns it: the caller's copy may go
// while the request is still running.
QCoro::Task<std::vector<TrafficMask>> loadTrafficMasks(std::shared_ptr<TrafficMaskRepository> repository) {
    std::vector<TrafficMask> masks = co_await repository->getMasks();
    co_return masks;
}

QCoro::Task<std::vector<std::string>> loadAllowedDomains(std::shared_ptr<ApiClient> api) {
    std::vector<std::string> domains = co_await api->getAllowedDomains();
    co_return domains;
}

}  // namespace tovra
