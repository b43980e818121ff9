/*
 * Turns the split-tunnelling state into a tunnel's bypass configuration, and tells whether a
 * change of state touches the switch or the bypassed lists. Neither function keeps anything
 * between calls.
 */
#include "tovra_vpn/presentation/providers/split_tunneling_rules.h"

#include "tovra_vpn/presentation/providers/domain_groups.h"

#include <string>
#include <vector>

namespace tovra {

namespace {

// Keeps the order and gives "a,b" for a and b, and empty text for an empty list. The comparison
// below therefore counts a mere reordering as a change.
std::string joined(const std::vector<std::string>& list) {
    std::string out;
    for (std::size_t i = 0; i < list.size(); ++i) out += (i ? "," : "") + list[i];
    return out;
}

}  // namespace

SplitTunnelingConfig splitTunnelingConfigFor(const VpnCapabilities& capabilities, const SplitTunnelingState& state) {
    // Leaves before the lists are read, so stored entries have no effect while the switch is off.
    if (!capabilities.splitTunneling() || !state.enabled) return SplitTunnelingConfig::disabled();
    SplitTunnelingConfig::Fields fields;
    fields.enabled = true;
    fields.viaTunnel = false;
    if (capabilities.appIdKind() != SplitTunnelingAppId::none) fields.apps = state.bypassedApps;
    if (capabilities.siteSplitTunneling()) fields.domains = DomainGroups::expand(state.bypassedSites, state.routedSites);
    return SplitTunnelingConfig(std::move(fields));
}

bool bypassSettingsDiffer(const SplitTunnelingState& previous, const SplitTunnelingState& next) {
    return previous.enabled != next.enabled || joined(previous.bypassedApps) != joined(next.bypassedApps) ||
           joined(previous.bypassedSites) != joined(next.bypassedSites);
}

}  // namespace tovra
