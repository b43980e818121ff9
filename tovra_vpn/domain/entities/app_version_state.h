#pragma once

#include "tovra_vpn/domain/entities/app_version.h"

#include <optional>

namespace tovra {

// What the version check last said of the running, the newest and an older
// stable version.
struct AppVersionState {
    std::optional<AppVersion> currentVersion;
    std::optional<AppVersion> newVersion;
    std::optional<AppVersion> oldVersion;

    // An argument that is empty keeps the old value.
    AppVersionState copyWith(std::optional<AppVersion> current, std::optional<AppVersion> next,
                             std::optional<AppVersion> old) const {
        AppVersionState copy = *this;
        if (current) copy.currentVersion = std::move(current);
        if (next) copy.newVersion = std::move(next);
        if (old) copy.oldVersion = std::move(old);
        return copy;
    }

    friend bool operator==(const AppVersionState&, const AppVersionState&) = default;
};

}  // namespace tovra
