#pragma once

#include "async/app_clock.h"
#include "tovra_vpn/core/errors/failure.h"
#include "tovra_vpn/domain/entities/user_traffic_mask.h"
#include "tovra_vpn/domain/repositories/traffic_mask_repository.h"
#include "tovra_vpn/presentation/providers/framework/async_notifier.h"
#include "tovra_vpn/presentation/providers/framework/provider.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>
#include <string>

namespace tovra {

class ProviderContainer;

// The clock of the mask cache and of the waits between selection reads;
// tests put a manual one in.
inline const Provider<std::shared_ptr<AppClock>> trafficMaskClockProvider("trafficMaskClockProvider",
                                                                          [](Ref&) { return AppClock::system(); });

// The mask selection of one subscription token. A read that gets no answer
// or a server error is tried again after 2 s, 10 s and 30 s; a token the
// backend no longer knows starts one refresh of its key per holder.
class UserTrafficMaskNotifier final : public AsyncNotifier<UserTrafficMask> {
public:
    static constexpr std::chrono::seconds kRetryWaits[] = {std::chrono::seconds(2), std::chrono::seconds(10),
                                                           std::chrono::seconds(30)};

    UserTrafficMaskNotifier(std::string subscriptionToken, ProviderContainer& container);

    // The selection the picker has just made; no request.
    void apply(UserTrafficMask mask) { setData(std::move(mask)); }
    const std::string& subscriptionToken() const { return _subscriptionToken; }

protected:
    QCoro::Task<UserTrafficMask> build(Ref& ref) override;

private:
    QCoro::Task<UserTrafficMask> _load(std::shared_ptr<TrafficMaskRepository> repository,
                                       std::shared_ptr<AppClock> clock, std::uint64_t generation);
    QCoro::Task<void> _refreshSubscription();

    std::string _subscriptionToken;
    ProviderContainer& _container;
    bool _refreshStarted = false;
};

}  // namespace tovra
