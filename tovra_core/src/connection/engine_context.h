#pragma once

#include "async/app_clock.h"
#include "async/lifetime.h"
#include "async/ordered_delivery.h"
#include "entities/connection_engine_config.h"
#include "entities/split_tunneling_config.h"
#include "entities/vless_static.h"
#include "entities/vpn_connection_state.h"
#include "entities/vpn_key.h"
#include "platform/connection_key_store.h"
#include "platform/core_logger.h"
#include "platform/vpn_service.h"
#include "xray/xray_api.h"
#include "platform/log_text.h"

#include <QCoro/QCoroTask>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace tovra {

namespace server_facts {
struct Facts;
}

// What every part of the connection engine shares: its collaborators, the
// published state with its ordered emission, and the bookkeeping of the
// current tunnel run. The parts hold a reference; the engine owns it.
class EngineContext {
public:
    using SplitTunnelingConfigBuilder = std::function<SplitTunnelingConfig()>;
    // Emits one published state to the engine's listeners.
    using Emit = std::function<void(const VpnConnectionState&)>;

    EngineContext(ConnectionEngineConfig config, ConnectionKeyStore& keyStore,
                  SplitTunnelingConfigBuilder splitTunnelingConfigBuilder, VpnService& vpnService,
                  CoreLogger& logger, std::shared_ptr<const XrayApi> xrayApi, std::shared_ptr<AppClock> clock,
                  Emit emitState);
    EngineContext(const EngineContext&) = delete;
    EngineContext& operator=(const EngineContext&) = delete;

    VpnService& vpnService;
    ConnectionKeyStore& keyStore;
    const SplitTunnelingConfigBuilder splitTunnelingConfigBuilder;
    const ConnectionEngineConfig config;
    const std::shared_ptr<const XrayApi> xrayApi;
    CoreLogger& logger;
    // The engine's periods and the connected-at time.
    const std::shared_ptr<AppClock> clock;
    // Ends with the engine; work in flight checks a token of it after every wait.
    Lifetime lifetime;

    // ---- the published state
    const VpnConnectionState& state() const { return _state; }
    void setState(VpnConnectionState next);
    // Back to the shared initial value; setting it again publishes nothing.
    void setInitialState();
    bool disposed() const { return _disposed; }
    void dispose() { _disposed = true; }

    // ---- the current run
    // Changes at every connect and disconnect: a connect's outcome counts
    // only while no newer one began.
    std::uint64_t attempt = 0;
    // The connect that waits to begin its run (its attempt): until then,
    // what the service says of the last run is over.
    std::optional<std::uint64_t> runStarting;
    // Changes whenever a tunnel run begins or ends, so that an answer that
    // arrives late (probe, balancer override, delays) is not taken for the
    // run that follows; API ports are reused between runs.
    std::uint64_t session = 0;
    // Changes whenever the user's location choice is applied or reset, so
    // that a balancer sync under way does not record its older choice.
    std::uint64_t locationChanges = 0;
    std::optional<std::string> lastBalancerTarget;
    bool applyingLocation = false;
    std::set<std::string> warnedKeys;
    // None or empty while the run's tags are not known: then every tag counts
    // as in it. Hashed: each delay round looks up every server's tag in it.
    // Shared and never changed in place, so that a round can read it on the
    // pool; a round that brings new tags hands back a new set.
    using TagSet = std::unordered_set<std::string>;
    std::shared_ptr<const TagSet> sessionTags;
    // The facts of the list the run's tags were made from: each usable
    // server of a list that shares them is in the run without a lookup.
    std::shared_ptr<const server_facts::Facts> sessionFacts;
    std::optional<std::string> lastConnectKeyId;
    std::optional<std::string> sessionKeyId;
    // Keys deleted while the process runs; never cleared.
    std::set<std::string> removedKeyIds;

    bool inSession(const std::string& tag) const;
    // A server that can carry the run's traffic: usable and in the run. A
    // server left out of Xray's configuration never is, even while the run's
    // tags are not known.
    bool inSession(const VlessStatic& server) const;
    // The same for server `i` of the list `facts` were made for.
    bool inSession(const server_facts::Facts& facts, std::size_t i) const;
    // The run's tags and warn-once keys no longer apply.
    void forgetSessionTags();

    // Logs `text` once per run for each `key`.
    void warnOnce(const std::string& key, const std::string& text);

    // ---- keys and the manual pin
    // The servers of the key that reach the tunnel's configuration.
    static std::vector<VlessStatic> usableServers(const VpnKey& key);
    static bool hasUsableServer(const VpnKey& key);
    static bool usable(const VlessStatic& server);
    // Says once per run that a chosen server is not usable and the automatic
    // choice stands in for it; the choice itself stays stored.
    void warnUnusable(const VlessStatic& chosen);
    static std::optional<VlessStatic> manualLocation(const VpnKey& key);
    // Clears the key's pin in the store; shown as automatic only once the
    // store took it. Asked once per run and choice: a drop the store refused
    // leaves the pin stored, and the next connect takes it.
    void dropManualSelection(const VpnKey& key, std::string_view reason);
    // The drop of `key`'s pin was asked in this run since the last choice.
    bool pinDropAsked(const VpnKey& key) const;
    // A connect begins a run: its drops may be asked again.
    void forgetPinDrop() { _pinDrop.reset(); }
    // The stored version of the run's key; adopts it into a state without a key.
    std::optional<VpnKey> currentKeyFromStore();
    std::optional<VpnKey> storedKey(const std::string& id) const;
    std::optional<VpnKey> resolveReconnectKey() const;
    // The run's key, else the one to reconnect with.
    std::optional<VpnKey> keyToWorkOn();

private:
    void publish();
    QCoro::Task<void> storeDroppedPin(std::optional<VpnKey> cleared, VlessStatic dropped, std::string reason);

    struct PinDrop {
        std::string keyId;
        std::string staticLink;
        std::uint64_t locationChanges = 0;
    };
    std::optional<PinDrop> _pinDrop;

    Emit _emit;
    VpnConnectionState _state;
    OrderedDelivery<VpnConnectionState> _emission;
    bool _stateIsInitial = true;
    bool _disposed = false;
};

// Shared texts of the engine's parts.
namespace engine_text {
inline constexpr std::string_view kReasonVanished = "сервер пропал из подписки";
inline constexpr std::string_view kReasonSwitchFailed = "не удалось переключить xray";
// A key's title for a log entry: outside text, escaped.
inline std::string quoted(const std::string& title) { return "«" + outsideText(title) + "»"; }
}  // namespace engine_text

}  // namespace tovra
