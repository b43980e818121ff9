#pragma once

#include "tovra_vpn/core/router/app_router.h"
#include "entities/vpn_connection_state.h"
#include "tovra_vpn/presentation/common/platform/platform_services.h"
#include "tovra_vpn/presentation/providers/framework/provider_subscription.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

namespace tovra {

class CsatRepository;
class LocalizationScope;
class Navigator;
class ProviderContainer;
class UiClock;

// The client's application view: theme, title and interface language, the
// router's pages wrapped in the shell's gates, and the rating statistics fed
// from the connection state.
class WindowsApp : public QWidget {
    Q_OBJECT
public:
    WindowsApp(ProviderContainer& container, UiClock& clock, PlatformServices platform, QWidget* parent = nullptr);
    ~WindowsApp() override;

    Navigator& navigator() const { return *_navigator; }
    // The language the interface shows ("en" when the saved code names none).
    QString languageCode() const;

private:
    void applyLanguage(const std::string& code);
    QWidget* wrapInGates(UiClock& clock, const PlatformServices& platform);

    ProviderContainer& _container;
    std::shared_ptr<const AppRouter> _router;
    std::unique_ptr<LocalizationScope> _texts;
    Navigator* _navigator;
    std::vector<ProviderSubscription> _subscriptions;
};

// Records the rating statistics of one change of the connection state:
// the end of a connection (with its length up to `now`) and a new error.
// Both calls are started and not awaited.
void _trackCsatEvents(CsatRepository& repository, const VpnConnectionState* previous, const VpnConnectionState& next,
                      const DateTime& now);

}  // namespace tovra
