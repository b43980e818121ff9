/*
 * Reads the mask selection of one subscription token and rides out short outages. build hands
 * _load the repository, the clock and the current version, and _load repeats the read until it has
 * a selection, a failure not worth another try, or no waits left. After a wait it checks that the
 * holder lives and the version is current, so an old read cannot replace a newer value. An
 * outdated token instead starts a refresh of the key that carries it.
 */
#include "tovra_vpn/presentation/providers/keys/user_traffic_mask_notifier.h"

#include "async/start_detached.h"
#include "tovra_vpn/core/errors/failure_exception.h"
#include "tovra_vpn/core/errors/failures.h"
#include "tovra_vpn/core/utils/app_logger.h"
#include "tovra_vpn/presentation/providers/keys/traffic_mask_providers.h"
#include "tovra_vpn/presentation/providers/keys/vpn_keys_provider.h"

#include <stdexcept>

namespace tovra {

namespace {

constexpr const char* kTag = "SNI";

// No answer, or the backend failing on its side: worth another try.
bool isRetryable(const FailurePtr& failure) {
    if (isFailure<NetworkFailure>(failure)) return true;
    const auto* server = failure ? failure->as<ServerFailure>() : nullptr;
    // A server failure without a status code counts as retryable: 503 is tried again, 404 is not.
    return server && (!server->statusCode() || *server->statusCode() >= 500);
}

// Called only after isRetryable has said yes, so two names are enough.
std::string typeName(const FailurePtr& failure) {
    return isFailure<NetworkFailure>(failure) ? "NetworkFailure" : "ServerFailure";
}

// Ends a build that a newer one or a set value replaced; nobody sees it.
class Superseded : public std::runtime_error {
public:
    Superseded() : std::runtime_error("superseded") {}
};

}  // namespace

UserTrafficMaskNotifier::UserTrafficMaskNotifier(std::string subscriptionToken, ProviderContainer& container)
    : _subscriptionToken(std::move(subscriptionToken)), _container(container) {}

QCoro::Task<UserTrafficMask> UserTrafficMaskNotifier::build(Ref& ref) {
    auto repository = ref.watch(trafficMaskRepositoryProvider);
    auto clock = ref.read(trafficMaskClockProvider);
    // The version is taken now, before the first wait; read later, it could belong to a newer
    // build and the check would prove nothing.
    return _load(std::move(repository), std::move(clock), version());
}

QCoro::Task<UserTrafficMask> UserTrafficMaskNotifier::_load(std::shared_ptr<TrafficMaskRepository> repository,
                                                           std::shared_ptr<AppClock> clock,
                                                           std::uint64_t generation) {
    const Lifetime::Token alive = lifetime().token();
    for (std::size_t attempt = 0;; ++attempt) {
        auto [selection, failure] = co_await repository->getSelection(_subscriptionToken);
        if (!alive || !isCurrent(generation)) throw Superseded();
        if (!failure && selection) co_return *selection;
        if (isFailure<SubscriptionTokenFailure>(failure)) {
            // Detached, because this build fails at once while the refresh goes on by itself.
            startDetached(lifetime(), [this] { return _refreshSubscription(); }, "UserTrafficMaskNotifier.refresh");
            throw FailureException(failure);
        }
        // Attempts 0, 1 and 2 each have a wait, so there are at most four reads, the last after 2
        // + 10 + 30 = 42 s of pauses.
        if (!isRetryable(failure) || attempt >= std::size(kRetryWaits)) throw FailureException(failure);
        const auto pause = kRetryWaits[attempt];
        AppLogger::info("user_sni не ответил (" + typeName(failure) + "), повтор через " +
                            std::to_string(pause.count()) + " с",
                        kTag);
        co_await clock->sleep(pause);
        if (!alive || !isCurrent(generation)) throw Superseded();
    }
}

QCoro::Task<void> UserTrafficMaskNotifier::_refreshSubscription() {
    // The flag is not cleared again, so a token still refused after the refresh does not start a
    // loop of refreshes.
    if (_refreshStarted) co_return;
    _refreshStarted = true;
    // A copy held in the coroutine frame: `key` refers into it across the wait below, whatever
    // happens to the published list.
    const VpnKeysState keys = _container.read(vpnKeysProvider);
    for (const VpnKey& key : keys.keys) {
        if (key.subscriptionToken() != _subscriptionToken) continue;
        AppLogger::info("Токен подписки устарел, обновляем ключ " + key.id(), kTag);
        // What the refresh ends with is the keys holder's to report; nothing
        // of this holder is touched after it.
        (void)co_await _container.notifier(vpnKeysProvider).refreshKey(key);
        // One key is enough, so others with the same token are not refreshed here.
        co_return;
    }
}

}  // namespace tovra
