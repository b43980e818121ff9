#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tovra {

// The user's split-tunnelling choices. Immutable; every change is a new
// value, and there is no value equality (listeners compare what they use).
struct SplitTunnelingState {
    bool enabled = false;
    // A change of the bypass settings reconnects a running tunnel at once.
    bool applyImmediately = false;
    // Kept as stored; nothing reads it.
    std::optional<std::string> mode;
    std::vector<std::string> routedApps;
    std::vector<std::string> bypassedApps;
    std::vector<std::string> routedSites;
    std::vector<std::string> bypassedSites;
    bool introSeen = false;
    // Application identifier -> Base64 text of its PNG icon.
    std::map<std::string, std::string> appIcons;
    // Application identifier -> display label.
    std::map<std::string, std::string> appLabels;

    bool hasApps() const { return !routedApps.empty() || !bypassedApps.empty(); }
    bool hasSites() const { return !routedSites.empty() || !bypassedSites.empty(); }

    // Fields not given keep their value: copyWith({.enabled = true}).
    struct Changes {
        std::optional<bool> enabled = std::nullopt;
        std::optional<bool> applyImmediately = std::nullopt;
        std::optional<std::vector<std::string>> routedApps = std::nullopt;
        std::optional<std::vector<std::string>> bypassedApps = std::nullopt;
        std::optional<std::vector<std::string>> routedSites = std::nullopt;
        std::optional<std::vector<std::string>> bypassedSites = std::nullopt;
        std::optional<bool> introSeen = std::nullopt;
        std::optional<std::map<std::string, std::string>> appIcons = std::nullopt;
        std::optional<std::map<std::string, std::string>> appLabels = std::nullopt;
    };
    SplitTunnelingState copyWith(Changes changes) const {
        SplitTunnelingState copy = *this;
        if (changes.enabled) copy.enabled = *changes.enabled;
        if (changes.applyImmediately) copy.applyImmediately = *changes.applyImmediately;
        if (changes.routedApps) copy.routedApps = std::move(*changes.routedApps);
        if (changes.bypassedApps) copy.bypassedApps = std::move(*changes.bypassedApps);
        if (changes.routedSites) copy.routedSites = std::move(*changes.routedSites);
        if (changes.bypassedSites) copy.bypassedSites = std::move(*changes.bypassedSites);
        if (changes.introSeen) copy.introSeen = *changes.introSeen;
        if (changes.appIcons) copy.appIcons = std::move(*changes.appIcons);
        if (changes.appLabels) copy.appLabels = std::move(*changes.appLabels);
        return copy;
    }
};

}  // namespace tovra
