#pragma once

#include "tovra_vpn/presentation/common/platform/platform_services.h"
#include "tovra_vpn/presentation/providers/framework/provider_subscription.h"

#include <QPointer>
#include <QWidget>

#include <memory>

namespace tovra {

class LocalizationScope;
class ProviderContainer;
class UiClock;
class WindowsApp;

// The root view: by the platform detection, a loading view, an error view
// or the client's application view. Nothing but the loading view shows
// before the settings are loaded, so the first page is built in the saved
// language.
class VirerOvuApp : public QWidget {
    Q_OBJECT
public:
    enum class Shown { loading, error, app };

    VirerOvuApp(ProviderContainer& container, UiClock& clock, PlatformServices platform, QWidget* parent = nullptr);
    ~VirerOvuApp() override;

    Shown shown() const { return _shown; }
    QWidget* current() const { return _current; }
    WindowsApp* windowsApp() const;

    // The error view on its own, for a start-up that failed before any
    // container existed (English then).
    static QWidget* makeErrorView(const QString& languageCode);

private:
    // What the platform detection and the settings call for now.
    Shown wanted() const;
    void showFor(Shown shown);

    ProviderContainer& _container;
    UiClock& _clock;
    PlatformServices _platform;
    Shown _shown;
    QPointer<QWidget> _current;
    ProviderSubscription _detection;
    ProviderSubscription _settings;
};

}  // namespace tovra
