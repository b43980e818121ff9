#pragma once

#include <chrono>

namespace tovra {

// Thresholds of the rating prompt, by the build's environment.
class CsatConfig {
public:
    CsatConfig() = delete;

    static int fallbackMinAppOpens();
    static std::chrono::seconds noErrorWindow();
    static std::chrono::seconds showCooldown();
    static std::chrono::seconds ratedCooldown();
    static std::chrono::seconds minSessionDuration();
};

}  // namespace tovra
