#pragma once

#include "async/lifetime.h"
#include "tovra_vpn/data/datasources/remote/backend_config.h"
#include "tovra_vpn/domain/entities/app_links.h"
#include "tovra_vpn/presentation/providers/framework/state_notifier.h"

#include <QCoro/QCoroTask>

#include <memory>

class QTimer;

namespace tovra {

class HttpClient;

// Starts from the built-in links and takes what the backend publishes, at
// creation and then periodically. Fetches may overlap; an older answer that
// arrives after a newer one was applied is dropped.
class LinksNotifier final : public StateNotifier<AppLinks> {
public:
    // Starts the first fetch without waiting, and the periodic timer.
    static std::shared_ptr<LinksNotifier> create();
    ~LinksNotifier() override;

    // One fetch; never throws.
    QCoro::Task<void> fetch();
    void dispose() override;

private:
    LinksNotifier();

    BackendConfig _config;
    // Shared with a fetch under way, which may outlast the holder.
    std::shared_ptr<HttpClient> _http;
    std::unique_ptr<QTimer> _timer;
    long long _started = 0;
    long long _newestApplied = 0;
    // Ends first: work that resumes after the holder is gone does nothing.
    Lifetime _lifetime;
};

}  // namespace tovra
