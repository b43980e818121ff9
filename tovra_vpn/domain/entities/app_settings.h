/*
 * Holds the user's settings as a plain value and derives changed copies from it, leaving the
 * original as it was.
 */
#pragma once

#include "tovra_vpn/domain/entities/vless_sort_type.h"
#include "entities/connect_mode.h"

#include <optional>
#include <string>
#include <vector>

namespace tovra {

// The user's persisted settings. Immutable; no value equality.
struct AppSettings {
    std::string locale;
    VlessSortType sortType = VlessSortType::byPing;
    ConnectMode connectMode = ConnectMode::vpn;
    bool dnsHidden = true;
    bool autoRoute = true;
    bool receiveBetaUpdates = false;
    std::vector<std::string> snis;

    // Fields not given keep their value: copyWith({.locale = "en"}).
    struct Changes {
        // Designated initialisers must name these members in declaration order, connectMode before
        // locale.
        std::optional<ConnectMode> connectMode = std::nullopt;
        std::optional<std::string> locale = std::nullopt;
        std::optional<bool> receiveBetaUpdates = std::nullopt;
    };
    AppSettings copyWith(const Changes& changes) const {
        AppSettings copy = *this;
        if (changes.connectMode) copy.connectMode = *changes.connectMode;
        if (changes.locale) copy.locale = *changes.locale;
        // Tests whether a value was given, not the value itself, so a given false is stored;
        // likewise an empty locale above replaces the old one.
        if (changes.receiveBetaUpdates) copy.receiveBetaUpdates = *changes.receiveBetaUpdates;
        return copy;
    }
};

}  // namespace tovra
