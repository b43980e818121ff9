/*
 * Keeps the engine's current state and the shared questions about keys, servers and the run. A
 * state change is stored first and then handed to an ordered emission; once disposed, further
 * changes are ignored. The key helpers go back to the key store at each call, because a key held
 * in the state or by a caller may be outdated. Dropping a pin runs as a detached task: store write
 * first, then the log, the service's hook and the shown location.
 */
#include "connection/engine_context.h"

#include "async/caught.h"
#include "async/off_loop.h"
#include "async/start_detached.h"
#include "config/server_facts.h"
#include "config/xray_acceptance.h"

#include <algorithm>

#include <utility>

namespace tovra {

using engine_text::quoted;

// The key store, service and logger are held by reference and must outlive the context; the other
// arguments are moved in.
EngineContext::EngineContext(ConnectionEngineConfig config, ConnectionKeyStore& keyStore,
                             SplitTunnelingConfigBuilder splitTunnelingConfigBuilder, VpnService& vpnService,
                             CoreLogger& logger, std::shared_ptr<const XrayApi> xrayApi,
                             std::shared_ptr<AppClock> clock, Emit emitState)
    : vpnService(vpnService),
      keyStore(keyStore),
      splitTunnelingConfigBuilder(std::move(splitTunnelingConfigBuilder)),
      config(std::move(config)),
      xrayApi(std::move(xrayApi)),
      logger(logger),
      clock(std::move(clock)),
      _emit(std::move(emitState)),
      _state(VpnConnectionState::initial()) {}

void EngineContext::setState(VpnConnectionState next) {
    if (_disposed) return;
    _state = std::move(next);
    // Cleared before publishing, so that a listener that calls setInitialState from its callback
    // gets its reset through.
    _stateIsInitial = false;
    publish();
}

void EngineContext::setInitialState() {
    if (_disposed || _stateIsInitial) return;
    _state = VpnConnectionState::initial();
    _stateIsInitial = true;
    publish();
}

void EngineContext::publish() {
    // A copy: a listener may change the state again while this one is delivered;
    // every listener hears every state in the same order and ends on state().
    _emission.publish(_state, [this](const VpnConnectionState& state) { _emit(state); });
}

bool EngineContext::inSession(const std::string& tag) const {
    return !sessionTags || sessionTags->empty() || sessionTags->count(tag) > 0;
}

bool EngineContext::inSession(const VlessStatic& server) const {
    // Usability comes first: while the tags are not known the tag check accepts everything, and
    // would let through a server that Xray never got.
    return usable(server) && inSession(server.tag());
}

bool EngineContext::inSession(const server_facts::Facts& facts, std::size_t i) const {
    // The same facts object means the tags came from this very list, so the hash lookup is
    // skipped. `i` must be a valid index into both `usable` and `tags`.
    return facts.usable[i] && (&facts == sessionFacts.get() || inSession(facts.tags[i]));
}

void EngineContext::warnOnce(const std::string& key, const std::string& text) {
    // insert reports true only for a key not seen yet; forgetSessionTags empties the set, and the
    // warnings may come again.
    if (warnedKeys.insert(key).second) logger.warning(text);
}

std::vector<VlessStatic> EngineContext::usableServers(const VpnKey& key) {
    return xray_acceptance::usableServers(key);
}

bool EngineContext::hasUsableServer(const VpnKey& key) {
    // Stops at the first usable server, without building the list that usableServers returns.
    return std::any_of(key.vlessStatics().begin(), key.vlessStatics().end(),
                       [](const VlessStatic& server) { return usable(server); });
}

bool EngineContext::usable(const VlessStatic& server) {
    return xray_acceptance::usable(server);
}

void EngineContext::warnUnusable(const VlessStatic& chosen) {
    warnOnce("unusable:" + chosen.tag(),
             "Выбранная локация " + quoted(chosen.title()) + " не подходит для xray — работает автолокация");
}

void EngineContext::forgetSessionTags() {
    // A run of a large key has many thousand tags: freed on the pool.
    if (sessionTags) releaseOffLoop(std::exchange(sessionTags, nullptr));
    if (sessionFacts) releaseOffLoop(std::exchange(sessionFacts, nullptr));
    warnedKeys.clear();
}

std::optional<VlessStatic> EngineContext::manualLocation(const VpnKey& key) {
    return VlessStatic::matchIn(key.vlessStatics(), key.currentVlessStatic());
}

std::optional<VpnKey> EngineContext::storedKey(const std::string& id) const {
    for (auto& key : keyStore.keys()) {
        // Returned as a copy, so callers can keep it across a wait while the store changes.
        if (key.id() == id) return key;
    }
    return std::nullopt;
}

void EngineContext::dropManualSelection(const VpnKey& key, std::string_view reason) {
    const auto& dropped = key.currentVlessStatic();
    // The key in hand may be seconds old: store the current one with only the
    // pin cleared, and leave a pin alone that was changed meanwhile.
    const auto stored = storedKey(key.id());
    // Example: the key in hand pins A, but the store by now pins B. The links differ, so nothing
    // is dropped and B stays. A key no longer stored passes on: there is nothing to write, but the
    // shown location may still need clearing.
    if (stored && (!stored->currentVlessStatic() || !dropped ||
                   stored->currentVlessStatic()->staticLink() != dropped->staticLink())) {
        return;
    }
    if (!dropped || pinDropAsked(key)) return;
    // Recorded before the write starts, so a second call during the write is turned away. Recorded
    // with locationChanges at 3, it stops matching once a new choice makes that 4, and a drop can
    // be asked again.
    _pinDrop = PinDrop{key.id(), dropped->staticLink(), locationChanges};
    std::optional<VpnKey> cleared;
    if (stored) cleared = stored->withCurrentVlessStatic(std::nullopt);
    // The lambda refers to locals and to the caller's key, so it has to run before this method
    // returns; the task itself takes its arguments by value and can outlast them.
    startDetached(lifetime, [&] { return storeDroppedPin(std::move(cleared), *dropped, std::string(reason)); },
                  "dropManualSelection");
}

bool EngineContext::pinDropAsked(const VpnKey& key) const {
    const auto& pin = key.currentVlessStatic();
    return _pinDrop && pin && _pinDrop->keyId == key.id() && _pinDrop->staticLink == pin->staticLink() &&
           _pinDrop->locationChanges == locationChanges;
}

QCoro::Task<void> EngineContext::storeDroppedPin(std::optional<VpnKey> cleared, VlessStatic dropped,
                                                 std::string reason) {
    const auto alive = lifetime.token();
    if (cleared) {
        const auto done = co_await caught(keyStore.updateKey(std::move(*cleared)));
        // The context may have ended during the write: no member may be touched before this check.
        if (!alive) co_return;
        // Still stored, so still the choice: shown as such, as the next connect takes it.
        if (!done) {
            logger.error("Ручной выбор локации " + quoted(dropped.title()) + " не сброшен (" + reason +
                             "): хранилище не записалось",
                         done.error());
            co_return;
        }
    }
    logger.warning("Ручной выбор локации " + quoted(dropped.title()) + " сброшен на авто: " + reason);
    // Not awaited: the hook finishes on its own.
    startDetached(lifetime, [this] { return vpnService.saveManualPin(); }, "saveManualPin");
    // A location shown since (a connect's own choice) stays.
    const auto& shown = _state.currentLocation();
    if (shown && shown->staticLink() == dropped.staticLink()) setState(_state.withCurrentLocation(std::nullopt));
}

std::optional<VpnKey> EngineContext::currentKeyFromStore() {
    const auto& current = _state.currentKey();
    // The key in the state goes first; the run's remembered id serves only when the state has
    // none.
    const std::optional<std::string> id = current ? std::optional(current->id()) : sessionKeyId;
    if (!id) return std::nullopt;
    auto stored = storedKey(*id);
    // The key has left the store: the state's own copy is still given, or nothing if the state had
    // none.
    if (!stored) return current;
    // This lookup can publish: a key found through sessionKeyId is put into the state, and
    // listeners hear of it.
    if (!current) setState(_state.withCurrentKey(stored));
    return stored;
}

std::optional<VpnKey> EngineContext::resolveReconnectKey() const {
    if (lastConnectKeyId) {
        // The last connected key may have been deleted since; then the default key takes its
        // place.
        if (auto key = storedKey(*lastConnectKeyId)) return key;
    }
    return keyStore.defaultKey();
}

std::optional<VpnKey> EngineContext::keyToWorkOn() {
    if (auto key = currentKeyFromStore()) return key;
    return resolveReconnectKey();
}

}  // namespace tovra
