#pragma once

#include "tovra_vpn/presentation/common/platform/platform_services.h"

namespace tovra {

class Navigator;
class ProviderContainer;
class UiClock;

// What a screen is built with: the state container, the navigator it lives
// in, the clock for its timers and the platform services. A copy is cheap;
// everything it names outlives every page.
class ScreenContext {
public:
    ScreenContext(ProviderContainer& container, Navigator& navigator, UiClock& clock, PlatformServices platform)
        : _container(&container), _navigator(&navigator), _clock(&clock), _platform(platform) {}

    ProviderContainer& container() const { return *_container; }
    Navigator& navigator() const { return *_navigator; }
    UiClock& clock() const { return *_clock; }
    const PlatformServices& platform() const { return _platform; }

private:
    ProviderContainer* _container;
    Navigator* _navigator;
    UiClock* _clock;
    PlatformServices _platform;
};

}  // namespace tovra
