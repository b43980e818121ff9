#pragma once

#include "async/app_clock.h"
#include "async/lifetime.h"
#include "tovra_vpn/domain/entities/deeplink_auth_result.h"
#include "tovra_vpn/domain/entities/deeplink_auth_state.h"
#include "tovra_vpn/presentation/providers/framework/provider_container.h"
#include "tovra_vpn/presentation/providers/framework/state_notifier.h"

#include <QCoro/QCoroTask>

#include <memory>
#include <set>
#include <string>

namespace tovra {

// Exchanges the one-time code of a sign-in link for an account token and
// runs the shared sign-in step with it. Codes used once are remembered (in
// memory for the run, the last five in the store), so a link opened twice
// signs in once. An operation still waiting when the holder goes does
// nothing more.
class DeeplinkAuthNotifier final : public StateNotifier<DeeplinkAuthState> {
public:
    static constexpr const char* kHandledCodesKey = "deeplink-handled-codes";
    static constexpr std::size_t kRememberedCodes = 5;
    static constexpr const char* kTag = "DeeplinkAuth";

    static std::shared_ptr<DeeplinkAuthNotifier> create(ProviderContainer& container,
                                                        std::shared_ptr<AppClock> clock = nullptr);

    QCoro::Task<void> handleCode(std::string code);
    QCoro::Task<void> retry();
    QCoro::Task<void> retryKeys();
    void consume();

private:
    DeeplinkAuthNotifier(ProviderContainer& container, std::shared_ptr<AppClock> clock);

    QCoro::Task<void> exchange(std::string code);
    QCoro::Task<void> applyToken(std::string token);
    QCoro::Task<void> rememberHandled(std::string code);
    QCoro::Task<bool> wasHandled(std::string code);
    QCoro::Task<void> setSeenState();
    static EmailAuthError errorFor(const DeeplinkAuthFailure& failure);

    ProviderContainer* _container;
    std::shared_ptr<AppClock> _clock;
    std::set<std::string> _seen;
    Lifetime _lifetime;
};

}  // namespace tovra
