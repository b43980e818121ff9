#pragma once

#include "async/lifetime.h"
#include "tovra_vpn/domain/entities/app_version_state.h"
#include "tovra_vpn/presentation/providers/framework/provider_container.h"
#include "tovra_vpn/presentation/providers/framework/state_notifier.h"

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>
#include <string>

class QTimer;

namespace tovra {

// Checks the running version at creation and then periodically. Checks may
// overlap; the answer of the newest check that answered wins, so an older
// answer arriving later changes nothing.
class AppVersionNotifier final : public StateNotifier<AppVersionState> {
public:
    // Starts the first check without waiting, and the periodic timer.
    static std::shared_ptr<AppVersionNotifier> create(ProviderContainer& container);
    ~AppVersionNotifier() override;

    std::optional<std::string> downloadUrl() const;
    bool hasOptionalUpdate() const;
    bool isForbiddenVersion() const;
    bool hasReverseToStable() const;
    void dispose() override;

    // The derived facts for a state; the getters apply them to the current one.
    static std::optional<std::string> downloadUrlOf(const AppVersionState& state);
    static bool optionalUpdateOf(const AppVersionState& state, bool receiveBetaUpdates);
    static bool forbiddenOf(const AppVersionState& state);
    static bool reverseToStableOf(const AppVersionState& state);
    // "ru" for Russian, else "en".
    static std::string checkLanguage(const std::string& localeCode);

    // One check; the timer and creation start it without waiting.
    QCoro::Task<void> check();

private:
    explicit AppVersionNotifier(ProviderContainer& container);

    ProviderContainer* _container;
    std::unique_ptr<QTimer> _timer;
    long long _started = 0;
    long long _newestAnswered = 0;
    // Ends first: work that resumes after the holder is gone does nothing.
    Lifetime _lifetime;
};

}  // namespace tovra
