#include "connection/connection_engine.h"

#include "async/signal_wait.h"
#include "async/start_detached.h"
#include "entities/connect_mode.h"
#include "entities/vpn_exception.h"
#include "platform/error_text.h"
#include "platform/vpn_status_event.h"
#include "xray/grpc_xray_api.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>


#include <algorithm>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

namespace tovra {

namespace {

constexpr std::string_view kReasonVanished = "сервер пропал из подписки";
constexpr std::string_view kReasonSwitchFailed = "не удалось переключить xray";
constexpr std::string_view kSessionDisjointKey = "sessionDisjoint";

// Thrown into a task's own catch when the engine went away during its wait.
struct EngineGone : std::exception {
    const char* what() const noexcept override { return "the engine is gone"; }
};

std::string quoted(const std::string& title) { return "«" + title + "»"; }

VpnErrorCode errorCodeOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const VpnException& e) {
        return e.code();
    } catch (...) {
        return VpnErrorCode::unknown;
    }
}

// Sets a re-entry flag of the engine for the lifetime of a scope, however
// the scope ends; leaves it alone once the engine is gone.
class FlagGuard {
public:
    FlagGuard(bool& flag, EngineLifetime alive) : _flag(flag), _alive(std::move(alive)) { _flag = true; }
    ~FlagGuard() {
        if (*_alive) _flag = false;
    }
    FlagGuard(const FlagGuard&) = delete;
    FlagGuard& operator=(const FlagGuard&) = delete;

private:
    bool& _flag;
    EngineLifetime _alive;
};

// For a platform hook whose answer nobody reads, failures included.
template <typename T>
QCoro::Task<void> ignoreOutcome(QCoro::Task<T> task) {
    try {
        co_await std::move(task);
    } catch (...) {
    }
}

template <typename Client>
QCoro::Task<void> shutdownQuietly(Client& client) {
    try {
        co_await client.shutdown();
    } catch (...) {
        // Nothing is left to release when closing the channel itself fails.
    }
}

std::string joined(const std::vector<std::string>& items, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += separator;
        out += items[i];
    }
    return out;
}

}  // namespace

QCoro::Task<bool> httpConnectivityProbe(std::string url, std::chrono::milliseconds deadline) {
    // Deleted later, never inside one of its replies' signals.
    auto* manager = new QNetworkAccessManager();
    // A direct request: the answer must tell whether this machine gets through.
    manager->setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request(QUrl(QString::fromStdString(url)));
    request.setTransferTimeout(int(std::min<std::chrono::milliseconds>(deadline, std::chrono::seconds(5)).count()));

    QNetworkReply* reply = manager->get(request);
    // The body is not needed: drop it as it comes, so a large one is never held.
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply] { reply->skip(reply->bytesAvailable()); });
    bool timedOut = false;
    if (!reply->isFinished()) {
        // A peer that sends headers and then stalls must not hold the probe.
        SignalWait answer;
        answer.on(reply, &QNetworkReply::finished).deadline(deadline);
        timedOut = !co_await answer.ended();
        if (timedOut) reply->abort();
    }

    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool alive = !timedOut && reply->error() == QNetworkReply::NoError && status == 204;
    // Dropping the manager closes its connections; the reply goes with it.
    manager->deleteLater();
    co_return alive;
}

ConnectionEngine::ConnectionEngine(ConnectionEngineConfig config, ConnectionKeyStore& keyStore,
                                   SplitTunnelingConfigBuilder splitTunnelingConfigBuilder,
                                   VpnService& vpnService, CoreLogger& logger,
                                   std::shared_ptr<const XrayApi> xrayApi, Probe probe, QObject* parent)
    : QObject(parent),
      _vpnService(vpnService),
      _keyStore(keyStore),
      _splitTunnelingConfigBuilder(std::move(splitTunnelingConfigBuilder)),
      _config(std::move(config)),
      _xrayApi(xrayApi ? std::move(xrayApi) : std::make_shared<const GrpcXrayApi>()),
      _logger(logger),
      _probe(probe ? std::move(probe) : Probe([url = _config.probeUrl()] { return httpConnectivityProbe(url); })),
      _state(VpnConnectionState::initial()) {
    _pingTimer.setInterval(_config.pingInterval());
    QObject::connect(&_pingTimer, &QTimer::timeout, this,
                     [this] { startDetached(_updatePings(), "delay poll"); });
    _reapplyTimer.setSingleShot(true);
    _reapplyTimer.setInterval(_config.reapplyDelay());
    QObject::connect(&_reapplyTimer, &QTimer::timeout, this, [this] { _reapplySplitTunneling(); });

    QObject::connect(&_checkTimer, &QTimer::timeout, this,
                     [this] { startDetached(_checkConnection(), "connection check"); });

    _subscribeToVpnEvents();
    _startConnectionCheck();
    startDetached(restoreState(), "restoreState");
}

ConnectionEngine::~ConnectionEngine() {
    dispose();
    // Work still under way sees this after its wait and ends without touching the engine.
    *_alive = false;
}

// ---- publishing -------------------------------------------------------------

void ConnectionEngine::_setState(VpnConnectionState next) {
    if (_disposed) return;
    _state = std::move(next);
    _stateIsInitial = false;
    _publish();
}

void ConnectionEngine::_setInitialState() {
    if (_disposed || _stateIsInitial) return;
    _state = VpnConnectionState::initial();
    _stateIsInitial = true;
    _publish();
}

void ConnectionEngine::_publish() {
    // A copy: a listener may change the state again while this one is delivered.
    _unpublished.push_back(_state);
    // A change made by a listener waits for the round under way, so every
    // listener hears every state in the same order and ends on state().
    if (_publishing) return;
    const auto alive = _alive;
    _publishing = true;
    while (!_unpublished.empty()) {
        const VpnConnectionState next = std::move(_unpublished.front());
        _unpublished.pop_front();
        Q_EMIT stateChanged(next);
        if (!*alive) return;
    }
    _publishing = false;
}

void ConnectionEngine::dispose() {
    if (_disposed) return;
    _disposed = true;
    _checkTimer.stop();
    _pingTimer.stop();
    _reapplyTimer.stop();
    QObject::disconnect(_vpnEventsSubscription);
}

// ---- connect, disconnect, events -------------------------------------------

QCoro::Task<void> ConnectionEngine::restoreState() {
    const auto alive = _alive;
    std::exception_ptr failure;
    try {
        co_await _vpnService.restoreVpnState();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && *alive) _logger.warning("Failed to restore VPN state: " + errorText(failure));
}

QCoro::Task<void> ConnectionEngine::connect(VpnKey key, std::optional<VlessStatic> location) {
    if (key.reissuedAt()) {
        _setState(_state.withErrorCode(VpnErrorCode::keyReissued));
        _logger.warning("connect() aborted: key " + key.id() + " is reissued");
        co_return;
    }
    const auto pin = _manualLocation(key);
    if (!pin && key.currentVlessStatic()) _dropManualSelection(key, kReasonVanished);

    const auto chosen = location ? location : pin ? pin : key.bestLocation();
    if (!chosen) {
        _setState(_state.withErrorCode(VpnErrorCode::noLocations));
        _logger.warning("connect() aborted: key " + key.id() + " has no vlessStatics");
        co_return;
    }
    _lastConnectKeyId = key.id();
    _sessionKeyId = key.id();
    const auto alive = _alive;
    // A newer connect or a disconnect takes the state over from this one.
    const auto attempt = ++_attempt;

    startDetached(ignoreOutcome(_vpnService.prepareConnect()), "prepareConnect");
    const bool permitted = co_await _vpnService.checkVpnPermission();
    if (!*alive || attempt != _attempt) co_return;
    if (!permitted) {
        _setState(_state.withStatus(VpnConnectionStatus::disconnected).withErrorCode(VpnErrorCode::noPermission));
        co_return;
    }

    _setState(_state.withStatus(VpnConnectionStatus::connecting)
                  .withCurrentKey(key)
                  .withCurrentLocation(chosen)
                  .withErrorCode(std::nullopt));
    _lastBalancerTarget.reset();
    _sessionTags.clear();
    for (const auto& server : key.vlessStatics()) _sessionTags.insert(server.tag());
    _warnedKeys.clear();
    ++_session;

    std::exception_ptr failure;
    try {
        auto split = _splitTunnelingConfigBuilder();
        co_await _vpnService.connect(ConnectMode::vpn, key, std::move(split));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!*alive) co_return;
    if (failure && attempt != _attempt) {
        _logger.warning("An earlier connect failed after a newer request: " + errorText(failure));
        co_return;
    }
    if (failure) {
        _logger.error("connect() failed", failure);
        _sessionTags.clear();
        _warnedKeys.clear();
        _setState(_state.withStatus(VpnConnectionStatus::disconnected).withErrorCode(errorCodeOf(failure)));
    }
}

QCoro::Task<void> ConnectionEngine::disconnect() {
    const auto alive = _alive;
    const auto attempt = ++_attempt;
    _setState(_state.withStatus(VpnConnectionStatus::disconnecting));
    std::exception_ptr failure;
    try {
        co_await _vpnService.disconnect();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!*alive) co_return;
    if (attempt != _attempt) {
        // A connect came in meanwhile and owns the state now.
        if (failure) _logger.warning("An earlier disconnect failed after a newer request: " + errorText(failure));
        co_return;
    }
    if (failure) {
        _logger.error("disconnect() failed", failure);
        _setState(_state.withStatus(VpnConnectionStatus::disconnected).withErrorCode(errorCodeOf(failure)));
        co_return;
    }
    _lastBalancerTarget.reset();
    _sessionKeyId.reset();
    _sessionTags.clear();
    _warnedKeys.clear();
    ++_session;
    _setInitialState();
}

void ConnectionEngine::clearError() {
    if (!_state.errorCode()) return;
    _setState(_state.withErrorCode(std::nullopt));
}

std::optional<std::string> ConnectionEngine::activeKeyId() const {
    if (_state.currentKey()) return _state.currentKey()->id();
    return _sessionKeyId;
}

void ConnectionEngine::_subscribeToVpnEvents() {
    // Queued: events reach the engine after the emitting call has returned.
    _vpnEventsSubscription = QObject::connect(
        &_vpnService, &VpnService::statusEvent, this,
        [this](const QVariantMap& event) { _handleVpnStateChange(event); }, Qt::QueuedConnection);
}

void ConnectionEngine::_handleVpnStateChange(const QVariantMap& raw) {
    if (_disposed) return;
    const auto event = VpnStatusEvent::read(raw);
    if (!event.status) return;
    // Delivered late, after a newer connect or disconnect had begun.
    if (event.run && *event.run < _vpnService.currentRun()) return;
    const std::string& status = *event.status;

    if (status == VpnStatusEvent::kConnected) {
        auto id = event.keyId ? event.keyId : _sessionKeyId ? _sessionKeyId : _lastConnectKeyId;
        _sessionKeyId = id;
        if (id && _removedKeyIds.count(*id)) {
            _logger.warning("Соединение поднято по удалённому ключу " + *id + " → отключаемся");
            startDetached(disconnect(), "disconnect");
            return;
        }
        ++_session;
        _setState(_state.withStatus(VpnConnectionStatus::connected)
                      .withApiPort(event.apiPort)
                      .withConnectedAt(DateTime::now()));
        _currentKeyFromStore();
        // The sync sets its guard before its first wait, ahead of the first poll.
        startDetached(_syncBalancerTarget(), "balancer sync");
        _startPingUpdates();
    } else if (status == VpnStatusEvent::kDisconnected) {
        _sessionKeyId.reset();
        _sessionTags.clear();
        _warnedKeys.clear();
        ++_session;
        _setState(_state.withStatus(VpnConnectionStatus::disconnected)
                      .withApiPort(std::nullopt)
                      .withConnectedAt(std::nullopt));
        _stopPingUpdates();
    } else if (status == VpnStatusEvent::kConnecting) {
        _setState(_state.withStatus(VpnConnectionStatus::connecting));
    } else if (status == VpnStatusEvent::kDisconnecting) {
        _setState(_state.withStatus(VpnConnectionStatus::disconnecting));
    }
}

// ---- reachability -------------------------------------------------------------

void ConnectionEngine::_startConnectionCheck() {
    _checkTimer.stop();
    _checkTimer.setInterval(_config.connectionCheckInterval());
    _checkTimer.start();
}

QCoro::Task<void> ConnectionEngine::_checkConnection() {
    if (_state.status() != VpnConnectionStatus::connected) {
        _setState(_state.withIsAlive(false));
        co_return;
    }
    const auto engineAlive = _alive;
    const auto session = _session;
    bool alive = false;
    try {
        alive = co_await _probe();
    } catch (...) {
        alive = false;
    }
    if (!*engineAlive) co_return;
    // The answer speaks only for the run it probed.
    if (session != _session || _state.status() != VpnConnectionStatus::connected) co_return;
    _setState(_state.withIsAlive(alive));
}

// ---- keys and the manual pin --------------------------------------------------

std::optional<VlessStatic> ConnectionEngine::_manualLocation(const VpnKey& key) const {
    return VlessStatic::matchIn(key.vlessStatics(), key.currentVlessStatic());
}

std::optional<VpnKey> ConnectionEngine::_storedKey(const std::string& id) const {
    for (auto& key : _keyStore.keys()) {
        if (key.id() == id) return key;
    }
    return std::nullopt;
}

void ConnectionEngine::_dropManualSelection(const VpnKey& key, std::string_view reason) {
    const auto& dropped = key.currentVlessStatic();
    // The key in hand may be seconds old: store the current one with only the
    // pin cleared, and leave a pin alone that was changed meanwhile.
    const auto stored = _storedKey(key.id());
    if (stored && (!stored->currentVlessStatic() || !dropped ||
                   stored->currentVlessStatic()->staticLink() != dropped->staticLink())) {
        return;
    }
    _logger.warning("Ручной выбор локации " + quoted(dropped ? dropped->title() : std::string()) +
                    " сброшен на авто: " + std::string(reason));
    if (stored) startDetached(_keyStore.updateKey(stored->withCurrentVlessStatic(std::nullopt)), "updateKey");
    startDetached(_vpnService.saveManualPin(), "saveManualPin");
    _setState(_state.withCurrentLocation(std::nullopt));
}

std::optional<VpnKey> ConnectionEngine::_currentKeyFromStore() {
    const auto& current = _state.currentKey();
    const std::optional<std::string> id = current ? std::optional(current->id()) : _sessionKeyId;
    if (!id) return std::nullopt;
    auto stored = _storedKey(*id);
    if (!stored) return current;
    if (!current) _setState(_state.withCurrentKey(stored));
    return stored;
}

std::optional<VpnKey> ConnectionEngine::_resolveReconnectKey() const {
    if (_lastConnectKeyId) {
        if (auto key = _storedKey(*_lastConnectKeyId)) return key;
    }
    return _keyStore.defaultKey();
}

std::optional<VpnKey> ConnectionEngine::_keyToWorkOn() {
    if (auto key = _currentKeyFromStore()) return key;
    return _resolveReconnectKey();
}

// ---- delay polling and balancer steering -------------------------------------

void ConnectionEngine::_startPingUpdates() {
    _pingTimer.stop();
    startDetached(_updatePings(), "delay poll");
    if (!_disposed) _pingTimer.start();
}

void ConnectionEngine::_stopPingUpdates() {
    _pingTimer.stop();
    _lastBalancerTarget.reset();
}

QCoro::Task<void> ConnectionEngine::_updatePings() {
    const auto port = _state.apiPort();
    const auto key = _currentKeyFromStore();
    if (!port || !key) co_return;
    const auto alive = _alive;
    const auto session = _session;

    std::unique_ptr<XrayObservatoryClient> client;
    std::exception_ptr failure;
    try {
        client = _xrayApi->openObservatory(*port);
        const auto delays = co_await client->fetchDelays();
        if (!*alive) throw EngineGone();
        // Tags of one run must not enter the tag set of the next.
        if (_state.apiPort() == port && session == _session) {
            for (const auto& [tag, delay] : delays) _sessionTags.insert(tag);
        }
        _keyStore.updatePings(key->id(), delays);
        co_await _syncBalancerTarget();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && *alive) _logger.warning("Failed to fetch observatory delays: " + errorText(failure));
    if (client) co_await shutdownQuietly(*client);
}

bool ConnectionEngine::_inSession(const std::string& tag) const {
    return _sessionTags.empty() || _sessionTags.count(tag) > 0;
}

void ConnectionEngine::_warnOnce(const std::string& key, const std::string& text) {
    if (_warnedKeys.insert(key).second) _logger.warning(text);
}

QCoro::Task<bool> ConnectionEngine::_overrideBalancer(int port, std::string tag) {
    const auto alive = _alive;
    std::unique_ptr<XrayRoutingClient> client;
    std::exception_ptr failure;
    try {
        client = _xrayApi->openRouting(port);
        co_await client->overrideTarget(std::move(tag));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && *alive) _logger.warning("Failed to override balancer: " + errorText(failure));
    if (client) co_await shutdownQuietly(*client);
    co_return !failure && *alive;
}

void ConnectionEngine::_showLocation(const VlessStatic& server) {
    const auto& shown = _state.currentLocation();
    if (shown && shown->staticLink() == server.staticLink()) return;
    _setState(_state.withCurrentLocation(server));
}

QCoro::Task<void> ConnectionEngine::_showActualLocation(VpnKey key) {
    const auto port = _state.apiPort();
    if (!port) co_return;
    const auto alive = _alive;
    const auto session = _session;
    auto target = _lastBalancerTarget;
    if (!target && !_state.currentLocation()) {
        std::unique_ptr<XrayRoutingClient> client;
        std::exception_ptr failure;
        try {
            client = _xrayApi->openRouting(*port);
            target = co_await client->fetchTarget();
        } catch (...) {
            failure = std::current_exception();
        }
        if (client) co_await shutdownQuietly(*client);
        if (!*alive) co_return;
        if (failure) {
            target.reset();
            _logger.warning("Не удалось узнать цель балансировщика: " + errorText(failure));
        }
        // What the balancer of an earlier run used says nothing about this one.
        if (session != _session) co_return;
    }
    if (!target) co_return;
    for (const auto& server : key.vlessStatics()) {
        if (server.tag() == *target) {
            _showLocation(server);
            co_return;
        }
    }
}

bool ConnectionEngine::_isDeadTarget(const std::string& tag, const VpnKey& key) const {
    if (!_inSession(tag)) return true;
    for (const auto& server : key.vlessStatics()) {
        if (server.tag() == tag) return !server.ping() || *server.ping() >= VlessStatic::kDeadPing;
    }
    return true;
}

void ConnectionEngine::_dropActiveConnections() {
    _logger.info("Сброс активных соединений");
    startDetached(_resetActiveConnections(), "resetActiveConnections");
}

QCoro::Task<void> ConnectionEngine::_resetActiveConnections() {
    const auto alive = _alive;
    std::exception_ptr failure;
    try {
        co_await _vpnService.resetActiveConnections();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && *alive) _logger.warning("Failed to reset active connections: " + errorText(failure));
}

QCoro::Task<void> ConnectionEngine::_syncBalancerTarget() {
    if (_syncingBalancer || _applyingLocation) co_return;
    const auto port = _state.apiPort();
    const auto key = _currentKeyFromStore();
    if (!port || !key || key->vlessStatics().empty()) co_return;
    const auto alive = _alive;
    FlagGuard guard(_syncingBalancer, alive);
    const auto session = _session;
    const auto locationChanges = _locationChanges;
    // A choice made meanwhile, or an answer about an earlier run, outdates this sync.
    auto outdated = [&] { return !*alive || session != _session || locationChanges != _locationChanges; };

    const auto pin = _manualLocation(*key);
    if (pin && _inSession(pin->tag())) {
        const auto tag = pin->tag();
        if (_lastBalancerTarget == tag) {
            _showLocation(*pin);
            co_return;
        }
        const bool overridden = co_await _overrideBalancer(*port, tag);
        if (outdated()) co_return;
        if (overridden) {
            _lastBalancerTarget = tag;
            _showLocation(*pin);
            _logger.info("Ручная локация: " + quoted(pin->title()));
        } else {
            _dropManualSelection(*key, kReasonSwitchFailed);
        }
        co_return;
    }
    if (pin) {
        _warnOnce("unappliable:" + pin->tag(),
                  "Выбранной локации " + quoted(pin->title()) +
                      " нет в конфиге текущей сессии — до переподключения работает автолокация");
    } else if (key->currentVlessStatic()) {
        _dropManualSelection(*key, kReasonVanished);
    }

    std::vector<VlessStatic> candidates;
    for (const auto& server : key->vlessStatics()) {
        if (_inSession(server.tag())) candidates.push_back(server);
    }
    if (candidates.empty()) {
        _warnOnce(std::string(kSessionDisjointKey),
                  "Ни одного сервера ключа нет в конфиге текущей сессии — автолокация оставлена на прежней цели");
        co_await _showActualLocation(*key);
        co_return;
    }
    if (std::none_of(candidates.begin(), candidates.end(), [](const auto& s) { return s.ping().has_value(); })) {
        co_return;
    }
    auto target = key->withVlessStatics(candidates).autoPriorityTarget();
    if (!target) target = candidates.front();
    const auto tag = target->tag();
    if (_lastBalancerTarget == tag) {
        _showLocation(*target);
        co_return;
    }
    const auto previous = _lastBalancerTarget;
    if (!co_await _overrideBalancer(*port, tag)) co_return;
    if (outdated()) co_return;
    _lastBalancerTarget = tag;
    _showLocation(*target);
    if (previous && _isDeadTarget(*previous, *key)) _dropActiveConnections();
    const auto priority = target->autoPriority() ? std::to_string(*target->autoPriority()) : std::string("—, первый сервер");
    _logger.info("Автолокация (приоритет " + priority + "): " + quoted(target->title()));
}

// ---- location changes ----------------------------------------------------------

QCoro::Task<LocationChange> ConnectionEngine::changeLocation(VlessStatic location) {
    _requestedLocationTag = location.tag();
    const auto alive = _alive;
    const auto turn = co_await _locationChain.enter();
    if (!*alive) co_return LocationChange::superseded;
    co_return co_await _applyLocation(std::move(location));
}

QCoro::Task<LocationChange> ConnectionEngine::_applyLocation(VlessStatic location) {
    if (_requestedLocationTag != location.tag()) co_return LocationChange::superseded;
    FlagGuard guard(_applyingLocation, _alive);
    co_return co_await _applyLocationNow(std::move(location));
}

QCoro::Task<LocationChange> ConnectionEngine::_applyLocationNow(VlessStatic location) {
    const auto key = _keyToWorkOn();
    if (!key) co_return LocationChange::applied;
    const auto alive = _alive;
    const auto port = _state.apiPort();
    const auto session = _session;
    const auto tag = location.tag();

    if (port && _state.status() == VpnConnectionStatus::connected && !_inSession(tag)) {
        _logger.info("Локации " + quoted(location.title()) +
                     " нет в конфиге текущей сессии — нужен реконнект, спрашиваем пользователя");
        co_return LocationChange::needsReconnect;
    }
    ++_locationChanges;
    const auto& pinned = key->currentVlessStatic();
    if (!pinned || pinned->staticLink() != location.staticLink()) {
        co_await _keyStore.updateKey(key->withCurrentVlessStatic(location));
        if (!*alive) co_return LocationChange::superseded;
    }
    co_await _vpnService.saveManualPin();
    if (!*alive) co_return LocationChange::superseded;
    _setState(_state.withCurrentLocation(location));

    if (port && _state.status() == VpnConnectionStatus::connected) {
        const bool overridden = co_await _overrideBalancer(*port, tag);
        if (!*alive) co_return LocationChange::superseded;
        if (overridden) {
            // Only a target set in this very run counts as set.
            if (session == _session) _lastBalancerTarget = tag;
            _logger.info("Локация переключена вручную: " + quoted(location.title()));
            _dropActiveConnections();
        } else {
            _lastBalancerTarget.reset();
            _setState(_state.withErrorCode(VpnErrorCode::changeLocationFailed));
        }
    }
    co_return LocationChange::applied;
}

QCoro::Task<void> ConnectionEngine::resetLocationToAuto() {
    // Behind the location changes: one still waiting must not pin again afterwards.
    const auto alive = _alive;
    const auto turn = co_await _locationChain.enter();
    if (!*alive) co_return;
    ++_locationChanges;
    const auto key = _keyToWorkOn();
    if (key && key->currentVlessStatic()) {
        co_await _keyStore.updateKey(key->withCurrentVlessStatic(std::nullopt));
        if (!*alive) co_return;
    }
    co_await _vpnService.saveManualPin();
    if (!*alive) co_return;
    _setState(_state.withCurrentLocation(std::nullopt));
    _lastBalancerTarget.reset();
    const auto port = _state.apiPort();
    if (port && _state.status() == VpnConnectionStatus::connected) {
        co_await _overrideBalancer(*port, std::string());
        if (!*alive) co_return;
        co_await _syncBalancerTarget();
        if (!*alive) co_return;
        _dropActiveConnections();
    }
}

QCoro::Task<void> ConnectionEngine::reconnectForLocation(VlessStatic location) {
    const auto key = _keyToWorkOn();
    if (!key) co_return;
    _logger.info("Переподключение ради локации " + quoted(location.title()) + " (подтверждено пользователем)");
    auto pinned = key->withCurrentVlessStatic(location);
    const auto alive = _alive;
    co_await _keyStore.updateKey(pinned);
    if (!*alive) co_return;
    co_await _vpnService.saveManualPin();
    if (!*alive) co_return;
    co_await connect(std::move(pinned), std::move(location));
}

// ---- split tunnelling, key events, standalone configuration ---------------

void ConnectionEngine::scheduleSplitTunnelingReapply() {
    if (_disposed) return;
    _reapplyTimer.start();
}

void ConnectionEngine::_reapplySplitTunneling() {
    switch (_state.status()) {
    case VpnConnectionStatus::connecting:
    case VpnConnectionStatus::disconnecting:
    case VpnConnectionStatus::reconnecting:
        scheduleSplitTunnelingReapply();
        return;
    case VpnConnectionStatus::connected: {
        // The stored key: the one handed to the first connect may be long outdated.
        auto key = _keyToWorkOn();
        if (!key) {
            _logger.warning("split reapply skipped: no key");
            return;
        }
        _logger.info("split reapply: reconnecting to apply per-app rules");
        startDetached(connect(std::move(*key), _state.currentLocation()), "split reapply");
        return;
    }
    case VpnConnectionStatus::disconnected:
        _logger.info("split reapply skipped: not connected (" + tovra::toString(_state.status()) + ")");
        return;
    }
}

QCoro::Task<void> ConnectionEngine::onKeyDeleted(std::string keyId) {
    _removedKeyIds.insert(keyId);
    if (_state.status() != VpnConnectionStatus::disconnected && activeKeyId() == keyId) {
        _logger.info("Ключ " + keyId + " удалён → рвём его соединение");
        co_await disconnect();
    }
}

std::string ConnectionEngine::_buildStandaloneSignature(const VpnKey& key) const {
    const auto split = _splitTunnelingConfigBuilder();
    std::vector<std::string> servers;
    for (const auto& server : key.vlessStatics()) {
        servers.push_back(server.tag() + "~" + server.staticLink() + "~" +
                          (server.autoPriority() ? std::to_string(*server.autoPriority()) : std::string()));
    }
    const auto pin = _manualLocation(key);
    const std::vector<std::string> parts = {
        key.id(),
        key.overrideSni(),
        joined(servers, ","),
        pin ? pin->tag() : std::string(),
        tovra::toString(_state.connectMode()),
        split.isActive() ? "true" : "false",
        split.viaTunnel() ? "true" : "false",
        joined(split.apps(), ","),
        joined(split.domains(), ","),
    };
    return joined(parts, "|");
}

QCoro::Task<void> ConnectionEngine::syncStandaloneConfig() {
    const auto key = _keyStore.defaultKey();
    if (!key || !key->bestLocation()) co_return;
    if (key->reissuedAt()) {
        co_await _handOverStandalone("reissued:" + key->id(), true);
    } else {
        co_await _handOverStandalone(_buildStandaloneSignature(*key), false);
    }
}

QCoro::Task<void> ConnectionEngine::_handOverStandalone(std::string signature, bool withdraw) {
    if (signature == _standaloneSignature) co_return;
    const auto alive = _alive;
    // Set before the hand-over, forgotten when it fails so the next sync retries.
    _standaloneSignature = std::move(signature);
    std::exception_ptr failure;
    try {
        // Two plain awaits: g++ 12 mishandles a conditional of tasks inside co_await.
        if (withdraw) {
            co_await _vpnService.removeStandaloneConfig();
        } else {
            co_await _vpnService.saveStandaloneConfig();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure || !*alive) co_return;
    _standaloneSignature.reset();
    _logger.warning(std::string(withdraw ? "Не удалось убрать конфигурацию перевыпущенного ключа: "
                                         : "Не удалось сохранить конфигурацию default-ключа: ") +
                    errorText(failure));
}

}  // namespace tovra
