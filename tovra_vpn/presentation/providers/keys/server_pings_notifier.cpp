/*
 * Keeps the measured pings by key id and publishes only when something differs. Changes are made
 * on a copy of the state, so one already handed out stays as it was. record works from raw delays,
 * while replace takes finished pings and checks their starting point first.
 */
#include "tovra_vpn/presentation/providers/keys/server_pings_notifier.h"

#include <utility>

namespace tovra {

void ServerPingsNotifier::record(const std::string& keyId, const std::map<std::string, int>& delaysByTag) {
    const auto& current = *statePtr();
    const ServerPings before = current.of(keyId);
    ServerPings next = before.withDelays(delaysByTag);
    if (!next.changesSince(before)) return;
    // Only the map of keys is copied; each key's pings are shared.
    ServerPingsState state = current;
    state.byKey[keyId] = std::move(next);
    setState(std::move(state));
}

bool ServerPingsNotifier::replace(const std::string& keyId, const ServerPings& before, ServerPings next) {
    const auto& current = *statePtr();
    if (!current.of(keyId).sameAs(before)) return false;
    // Equal pings count as success without a publish; false is kept for a `next` made from
    // outdated pings.
    if (next.sameAs(before)) return true;
    ServerPingsState state = current;
    state.byKey[keyId] = std::move(next);
    setState(std::move(state));
    return true;
}

void ServerPingsNotifier::forget(const std::string& keyId) {
    if (!statePtr()->byKey.count(keyId)) return;
    ServerPingsState state = *statePtr();
    state.byKey.erase(keyId);
    setState(std::move(state));
}

}  // namespace tovra
