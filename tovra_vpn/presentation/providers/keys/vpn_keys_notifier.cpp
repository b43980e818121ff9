/*
 * Holds the key list and the default key and keeps them in step with the repository and the store.
 * Edits are stored first and then published, after loaded() where the first load could overwrite
 * them; setDefaultKey publishes first and rolls back. Coroutines copy the services they need and
 * check a lifetime token before touching members after a wait. Pings live in their own provider
 * and join a key when it is saved. Timers lead through refreshAllSubscriptions to refreshKey,
 * which merges the download or, for a reissued key, asks the resolver, and that calls back into
 * applyAccountKeys.
 */
#include "tovra_vpn/presentation/providers/keys/vpn_keys_notifier.h"

#include "async/start_detached.h"
#include "config/server_facts.h"
#include "tovra_vpn/core/config/app_config.h"
#include "tovra_vpn/core/errors/failures.h"
#include "tovra_vpn/core/utils/app_logger.h"
#include "async/off_loop.h"
#include "tovra_vpn/data/datasources/local/store_write_error.h"
#include "tovra_vpn/presentation/providers/keys/key_reissue_provider.h"
#include "tovra_vpn/presentation/providers/keys/server_pings_provider.h"

#include <algorithm>
#include <set>

namespace tovra {

namespace {

// A key that is not in the list is not added, so a save that ends after a delete does not bring
// the key back.
std::vector<VpnKey> withKeyReplaced(std::vector<VpnKey> keys, const VpnKey& key) {
    for (auto& k : keys)
        if (k.id() == key.id()) k = key;
    return keys;
}

// The keys with every key of `key`'s id replaced by it, or with it added at
// the end; only the other keys are copied.
std::vector<VpnKey> withKeyPut(const std::vector<VpnKey>& current, VpnKey key) {
    // Copied because `key` may be moved away inside the loop while later elements are still
    // compared with its id.
    const std::string id = key.id();
    // The count shows which match is the last and may take `key` by move. With two matches the
    // first leaves 1 and gets a copy, the second leaves 0 and gets the original.
    auto left = std::count_if(current.begin(), current.end(), [&](const VpnKey& k) { return k.id() == id; });
    const bool found = left > 0;
    std::vector<VpnKey> keys;
    keys.reserve(current.size() + (found ? 0 : 1));
    for (const auto& k : current) {
        if (k.id() != id)
            keys.push_back(k);
        else if (--left > 0)
            keys.push_back(key);
        else
            keys.push_back(std::move(key));
    }
    if (!found) keys.push_back(std::move(key));
    return keys;
}

// Tries to merge a refreshed key off the loop before it is merged on it.
constexpr int kOffLoopMerges = 3;

}  // namespace

// Keeps the old state alive until the new one is in place, then hands it over for release: if this
// was its last owner, freeing a long server list here would hold up the loop.
void VpnKeysNotifier::publish(VpnKeysState next) {
    StatePtr replaced = statePtr();
    setState(std::move(next));
    releaseOffLoop(std::move(replaced));
}

VpnKeysNotifier::VpnKeysNotifier(std::shared_ptr<VpnKeysRepository> repository,
                                 std::shared_ptr<StorageDataSource> storage, std::shared_ptr<VpnService> vpnService,
                                 ProviderContainer& container, Options options)
    : StateNotifier<VpnKeysState>(VpnKeysState{}),
      _repository(std::move(repository)),
      _storage(std::move(storage)),
      _vpnService(std::move(vpnService)),
      _container(&container),
      _options(std::move(options)) {
    if (!_options.clock) _options.clock = AppClock::system();
}

std::shared_ptr<VpnKeysNotifier> VpnKeysNotifier::create(std::shared_ptr<VpnKeysRepository> repository,
                                                         std::shared_ptr<StorageDataSource> storage,
                                                         std::shared_ptr<VpnService> vpnService,
                                                         ProviderContainer& container, Options options) {
    std::shared_ptr<VpnKeysNotifier> notifier(new VpnKeysNotifier(std::move(repository), std::move(storage),
                                                                  std::move(vpnService), container, std::move(options)));
    VpnKeysNotifier* raw = notifier.get();
    // A raw pointer, so a load in progress does not keep the holder alive; loadKeys checks its
    // token after its waits.
    startDetached(raw->_lifetime, [raw] { return raw->loadKeys(); }, "VpnKeysNotifier.loadKeys");
    notifier->startSubscriptionRefresh();
    return notifier;
}

QCoro::Task<void> VpnKeysNotifier::loaded() {
    // Before the load has ended, the caller queues behind it on the same gate. The turn is given
    // back as soon as this function returns, so waiting callers pass one after another.
    if (_loaded) co_return;
    auto turn = co_await _loadGate.enter();
}

QCoro::Task<void> VpnKeysNotifier::loadKeys() {
    const Lifetime::Token alive = _lifetime.token();
    const auto repository = _repository;
    const auto storage = _storage;
    // Held to the end of the function, past the line that sets _loaded, so whoever waits in
    // loaded() goes on only when the load is over.
    auto gate = co_await _loadGate.enter();
    if (!alive) co_return;
    change({.isLoading = true});
    try {
        std::vector<VpnKey> keys = co_await repository->getKeys();
        if (!alive) co_return;
        const auto storedId = co_await storage->getString(kDefaultKeyIdKey);
        if (!alive) co_return;
        std::optional<std::string> defaultId;
        // A stored id that names no loaded key is left out of the state, so the default does not
        // point at nothing.
        if (storedId && std::any_of(keys.begin(), keys.end(), [&](const VpnKey& k) { return k.id() == *storedId; }))
            defaultId = storedId;
        change({.keys = std::move(keys), .isLoading = false, .defaultKeyId = defaultId});
    } catch (...) {
        if (!alive) co_return;
        AppLogger::error("Не удалось загрузить ключи", kTag, std::current_exception());
        change({.isLoading = false, .failure = UnknownFailure::instance()});
    }
    // Set after a failed load too: the flag says that no load result is still to come, not that
    // there are keys.
    _loaded = true;
}

QCoro::Task<bool> VpnKeysNotifier::addKey(std::string link, std::optional<std::string> title,
                                          std::optional<std::string> accountKeyType) {
    const Lifetime::Token alive = _lifetime.token();
    const auto repository = _repository;
    change({.isLoading = true});
    auto [key, failure] = co_await repository->addKey(std::move(link), std::move(accountKeyType), std::move(title));
    // With the holder gone the list cannot be updated, but the caller still learns how the
    // repository's add ended.
    if (!alive) co_return !failure && key;
    // A key added while the first load runs must survive the load's result.
    co_await loaded();
    if (!alive) co_return !failure && key;
    if (failure) {
        AppLogger::warning("addKey failed: " + outsideText(failure->message()), kTag);
        change({.isLoading = false, .failure = failure});
        co_return false;
    }
    if (!key) {
        change({.isLoading = false});
        co_return false;
    }
    // The list is read here, after the waits, so keys added meanwhile are kept. An id already
    // present is replaced and not doubled.
    change({.keys = withKeyPut(statePtr()->keys, std::move(*key)), .isLoading = false});
    co_return true;
}

QCoro::Task<FailurePtr> VpnKeysNotifier::updateKey(VpnKey key) {
    const Lifetime::Token alive = _lifetime.token();
    {
        // Saves reach the store in the order they were asked for, however
        // long each one's pings take: the next one goes on from a later turn
        // of the loop, once this one has been handed to the store.
        const SerialQueue::Turn turn = co_await _updates.enter();
        if (turn.gone() || !alive) co_return FailurePtr{};
        // What is saved carries the pings measured so far, as the key in
        // memory did: applied on the pool, since that copies every server.
        if (const ServerPings measured = pings(key.id()); !measured.empty()) {
            // The key moves into the job and comes back as its result, so `key` has no usable
            // value between these two statements.
            auto applying =
                offLoop([key = std::move(key), measured] { return server_facts::withPings(key, measured); });
            key = co_await std::move(applying);
            if (!alive) co_return FailurePtr{};
        }
    }
    const auto repository = _repository;
    try {
        co_await repository->updateKey(key);
    } catch (const StoreWriteError& error) {
        // Nothing changed on disk, so nothing changes on screen.
        AppLogger::error("Ключ не обновлён: хранилище не записалось", kTag, error.what());
        co_return StorageFailure::instance();
    }
    if (!alive) co_return FailurePtr{};
    co_await loaded();
    if (alive) change({.keys = withKeyReplaced(statePtr()->keys, key)});
    co_return FailurePtr{};
}

QCoro::Task<FailurePtr> VpnKeysNotifier::deleteKey(std::string id) {
    const Lifetime::Token alive = _lifetime.token();
    const auto repository = _repository;
    const auto storage = _storage;
    const auto vpnService = _vpnService;
    try {
        // The store goes first: when its write fails, the list, the connection and the default are
        // untouched.
        co_await repository->deleteKey(id);
    } catch (const StoreWriteError& error) {
        AppLogger::error("Ключ не удалён: хранилище не записалось", kTag, error.what());
        co_return StorageFailure::instance();
    }
    if (!alive) co_return FailurePtr{};
    // Only a delete that is stored is told: the connection would refuse the
    // key for the rest of the run.
    if (_options.onKeyDeleted) co_await _options.onKeyDeleted(id);
    if (!alive) co_return FailurePtr{};
    if (vpnService) co_await vpnService->removeStandaloneConfig();
    if (!alive) co_return FailurePtr{};
    co_await loaded();
    if (!alive) co_return FailurePtr{};
    const bool wasDefault = state().defaultKeyId == id;
    try {
        if (wasDefault) co_await storage->remove(kDefaultKeyIdKey);
    } catch (const StoreWriteError& error) {
        // A stored default that names no key is ignored at the next load.
        AppLogger::warning(std::string("Default key id not removed: ") + outsideText(error.what()), kTag);
    }
    if (!alive) co_return FailurePtr{};
    VpnKeysState next;
    // Read after the last wait, and nothing is awaited before the publish, so changes made during
    // the delete are not lost.
    const auto current = state();
    std::copy_if(current.keys.begin(), current.keys.end(), std::back_inserter(next.keys),
                 [&](const VpnKey& k) { return k.id() != id; });
    next.isLoading = current.isLoading;
    // Compared again, since another default may have been chosen after `wasDefault` was taken.
    next.defaultKeyId = current.defaultKeyId == id ? std::nullopt : current.defaultKeyId;
    publish(std::move(next));
    // Publishing can run listeners, so the holder and the key's absence are checked again. The
    // pings provider is not created just to have an entry removed.
    if (mounted() && !statePtr()->findKey(id) && _container->exists(serverPingsProvider))
        _container->notifier(serverPingsProvider).forget(id);
    co_return FailurePtr{};
}

QCoro::Task<FailurePtr> VpnKeysNotifier::refreshKey(VpnKey key) {
    const Lifetime::Token alive = _lifetime.token();
    const auto repository = _repository;
    auto [fresh, failure] = co_await repository->refreshKey(std::move(key));
    if (!alive) co_return failure;
    co_await loaded();
    if (!alive) co_return failure;
    // A reissue failure can come with a key that holds the reissue time. The time is put on the
    // listed key, which keeps its other fields. This must happen before resolve, which looks at
    // the listed key and returns it unchanged when it has no such mark.
    if (isFailure<KeyReissuedFailure>(failure) && fresh) {
        if (const VpnKey* current = statePtr()->findKey(fresh->id()))
            change({.keys = withKeyPut(statePtr()->keys, current->withReissuedAt(fresh->reissuedAt()))});
        auto resolver = _container->read(keyReissueResolverProvider);
        auto [successor, resolveFailure] = co_await resolver->resolve(*fresh);
        // The successor is dropped here because applyAccountKeys has already published it; the
        // caller needs only the failure.
        co_return resolveFailure;
    }
    if (!failure && fresh) {
        // A key deleted during the download is still a success: applyRefreshed finds nothing to
        // update and leaves the list alone.
        auto applying = applyRefreshed(std::move(*fresh));
        co_await std::move(applying);
        co_return FailurePtr{};
    }
    co_return failure;
}

QCoro::Task<void> VpnKeysNotifier::applyRefreshed(VpnKey fresh) {
    const Lifetime::Token alive = _lifetime.token();
    // Merges take turns, so two downloads that end together do not compete over the same base.
    auto turn = co_await _refreshes.enter();
    if (turn.gone() || !alive) co_return;
    // The key as it is now, not as it was when the download started. Merged
    // off the loop, and again when the key changed meanwhile (pings, the
    // pin); on the loop when it keeps changing.
    for (int attempt = 0;; ++attempt) {
        const VpnKey* current = statePtr()->findKey(fresh.id());
        if (!current) co_return;
        // Attempts 0, 1 and 2 merge off the loop. Attempt 3 merges here, where no wait lies
        // between reading the key and publishing it, so it cannot be overtaken and the loop ends.
        if (attempt == kOffLoopMerges) {
            change({.keys = withKeyPut(statePtr()->keys, current->withStatics(fresh.vlessStatics(), fresh.updatedAt()))});
            co_return;
        }
        // A copy, because the state `current` points into may be released while the merge runs.
        // For the same reason the key is looked up afresh afterwards.
        const VpnKey base = *current;
        auto merge = [base, servers = fresh.vlessStatics(), updatedAt = fresh.updatedAt()] {
            VpnKey merged = base.withStatics(servers, updatedAt);
            // A refresh of the key in use reconnects at once: its tags are
            // made here, not between two frames of the connect.
            server_facts::of(merged.vlessStatics());
            return merged;
        };
        auto merging = offLoop(std::move(merge));
        VpnKey merged = co_await std::move(merging);
        if (!alive) co_return;
        const VpnKey* now = statePtr()->findKey(fresh.id());
        if (!now) co_return;
        // The same servers (one shared list) and fields: nothing came between.
        if (now->vlessStatics().shared() == base.vlessStatics().shared() && *now == base) {
            change({.keys = withKeyPut(statePtr()->keys, std::move(merged))});
            co_return;
        }
    }
}

QCoro::Task<FailurePtr> VpnKeysNotifier::setDefaultKey(std::string id) {
    const Lifetime::Token alive = _lifetime.token();
    const auto storage = _storage;
    const std::optional<std::string> before = statePtr()->defaultKeyId;
    // Published before the write, so the choice shows at once; `before` is kept for the way back
    // if the store refuses it.
    change({.defaultKeyId = id});
    try {
        co_await storage->setString(kDefaultKeyIdKey, id);
    } catch (const StoreWriteError& error) {
        AppLogger::error("Ключ по умолчанию не сохранён: хранилище не записалось", kTag, error.what());
        // Back to what the store holds, unless another choice came meanwhile.
        if (alive && statePtr()->defaultKeyId == id) {
            VpnKeysState restored = state();
            restored.defaultKeyId = before;
            publish(std::move(restored));
        }
        co_return StorageFailure::instance();
    }
    co_return FailurePtr{};
}

QCoro::Task<VpnKeysNotifier::ApplyResult> VpnKeysNotifier::applyAccountKeys(VpnKey oldKey,
                                                                            std::vector<TvKey> accountKeys) {
    const Lifetime::Token alive = _lifetime.token();
    const auto repository = _repository;
    const auto storage = _storage;
    const auto vpnService = _vpnService;
    const auto gone = [] { return ApplyResult{std::nullopt, UnknownFailure::instance()}; };
    auto [replacement, failure] = co_await repository->replaceAccountKeys(std::move(oldKey), std::move(accountKeys));
    if (!alive) co_return gone();
    if (failure) co_return ApplyResult{std::nullopt, failure};
    // Nothing removed is a success with an empty map, which the caller tells from a failure by the
    // null second half.
    if (!replacement || replacement->removed.empty()) co_return ApplyResult{Successors{}, nullptr};

    // Each removed id once, in the order of removal: the repository's list is not assumed to be
    // free of repeats, and the steps below run once per id.
    std::vector<std::string> removedIds;
    for (const auto& k : replacement->removed)
        if (std::find(removedIds.begin(), removedIds.end(), k.id()) == removedIds.end()) removedIds.push_back(k.id());
    for (std::size_t i = 0; i < removedIds.size(); ++i) {
        if (vpnService) co_await vpnService->removeStandaloneConfig();
        if (!alive) co_return gone();
    }

    co_await loaded();
    if (!alive) co_return gone();
    const auto before = state();
    // Read back from the repository, which decides after the replacement which keys exist and in
    // what order.
    const auto stored = co_await repository->getKeys();
    if (!alive) co_return gone();
    std::vector<VpnKey> keys;
    keys.reserve(stored.size());
    // A key already in memory keeps that version, and only those not yet in memory come from the
    // store.
    for (const auto& k : stored) keys.push_back(before.keyById(k.id()).value_or(k));

    std::vector<VpnKey> candidates = replacement->added;
    // When the replacement added nothing new, the keys that already have an account type stand in
    // as possible successors.
    if (candidates.empty())
        std::copy_if(keys.begin(), keys.end(), std::back_inserter(candidates),
                     [](const VpnKey& k) { return k.accountKeyType().has_value(); });
    const auto successorOf = [&](const VpnKey& removed) -> std::optional<VpnKey> {
        if (candidates.empty()) return std::nullopt;
        // The same type wins, otherwise the first candidate does. With candidates of types A, B
        // and B, a removed B gets the second and a removed C gets the first. Two keys without a
        // type count as equal.
        for (const auto& c : candidates)
            if (c.accountKeyType() == removed.accountKeyType()) return c;
        return candidates.front();
    };

    Successors successors;
    for (const auto& id : removedIds) {
        // Cannot miss, since removedIds was built from this same list; that is why the result is
        // used without a check.
        const auto removed = std::find_if(replacement->removed.begin(), replacement->removed.end(),
                                          [&](const VpnKey& k) { return k.id() == id; });
        if (auto successor = successorOf(*removed)) successors.emplace(id, std::move(*successor));
    }

    // A default that was replaced moves to its successor, in the store and in the state. Without a
    // successor it is cleared in both, so neither keeps an id that is gone.
    std::optional<std::string> defaultId = state().defaultKeyId;
    if (defaultId && std::find(removedIds.begin(), removedIds.end(), *defaultId) != removedIds.end()) {
        const auto found = successors.find(*defaultId);
        if (found != successors.end()) {
            defaultId = found->second.id();
            co_await storage->setString(kDefaultKeyIdKey, *defaultId);
        } else {
            defaultId.reset();
            co_await storage->remove(kDefaultKeyIdKey);
        }
        if (!alive) co_return gone();
    }
    VpnKeysState next;
    next.keys = std::move(keys);
    // Taken from the state as it is now; `before` dates from ahead of the waits, and an add may
    // have started or ended since.
    next.isLoading = state().isLoading;
    next.defaultKeyId = defaultId;
    publish(std::move(next));
    // Keyed by removed id. The resolver copies these pairs into its record, so later calls can
    // follow an old id to the new key.
    co_return ApplyResult{std::move(successors), nullptr};
}

void VpnKeysNotifier::updatePings(const std::string& keyId, const std::map<std::string, int>& delaysByTag) {
    // A round that ends after its key was deleted is dropped, otherwise it would bring back the
    // entry that forget removed.
    if (!statePtr()->findKey(keyId)) return;
    // Held apart from the key: a round copies no server and publishes no keys.
    _container->notifier(serverPingsProvider).record(keyId, delaysByTag);
}

bool VpnKeysNotifier::replacePings(const std::string& keyId, const ServerPings& before, ServerPings next) {
    // True although nothing is stored: false means that the pings have moved on since `before`,
    // and for a key that is gone there is nothing to catch up with.
    if (!statePtr()->findKey(keyId)) return true;
    return _container->notifier(serverPingsProvider).replace(keyId, before, std::move(next));
}

ServerPings VpnKeysNotifier::pings(const std::string& keyId) const {
    // Asking for pings does not create their provider. Without one the result is empty, and
    // updateKey then saves the key as it was given.
    if (!_container->exists(serverPingsProvider)) return {};
    return _container->read(serverPingsProvider).of(keyId);
}

void VpnKeysNotifier::startSubscriptionRefresh() {
    // Old timers are dropped first, so a second call replaces the schedule instead of doubling it.
    _startTimer.reset();
    _refreshTimer.reset();
    const auto period = _options.refreshPeriod.value_or(
        std::chrono::duration_cast<std::chrono::milliseconds>(AppConfig::subscriptionRefreshInterval()));
    // The timers die with the holder, so their callbacks never see it gone.
    _startTimer = _options.clock->schedule(_options.firstRefresh, std::nullopt, [this] { tick(); });
    // The repeating timer also starts with a full period. With a first delay of 30 s and a period
    // of 1 h, ticks come at 30 s, 1 h, 2 h and so on.
    _refreshTimer = _options.clock->schedule(period, period, [this] { tick(); });
    AppLogger::info("Subscription auto-refresh started: initialDelay=" +
                        std::to_string(std::chrono::duration_cast<std::chrono::seconds>(_options.firstRefresh).count()) +
                        "s, period=" + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(period).count()) +
                        "s (isDev=" + (AppConfig::isDevelopment() ? "true" : "false") + ")",
                    kTag);
}

void VpnKeysNotifier::tick() {
    if (!mounted()) return;
    startDetached(_lifetime, [this] { return refreshAllSubscriptions(); }, "VpnKeysNotifier.refreshAllSubscriptions");
}

QCoro::Task<void> VpnKeysNotifier::refreshAllSubscriptions() {
    const Lifetime::Token alive = _lifetime.token();
    // A run may outlast the period. Its tick is skipped and not queued, so slow downloads do not
    // pile up runs.
    if (_refreshInFlight) {
        AppLogger::info("Previous subscription refresh still in flight, skipping tick", kTag);
        co_return;
    }
    _refreshInFlight = true;
    // Clears the flag on every way out, exceptions included; a flag left set would stop all later
    // runs. It refers to a member, so it writes only while the holder lives. `alive` is declared
    // before it and is therefore destroyed after it.
    struct ClearFlag {
        bool& flag;
        const Lifetime::Token& alive;
        ~ClearFlag() {
            if (alive) flag = false;
        }
    } clear{_refreshInFlight, alive};
    // Ids and not keys, because the list can change during the downloads and the loop below looks
    // up the present key for each id.
    std::vector<std::string> subscriptions;
    for (const auto& k : statePtr()->keys)
        if (k.isSubscription()) subscriptions.push_back(k.id());
    if (subscriptions.empty()) co_return;
    AppLogger::info("Refreshing " + std::to_string(subscriptions.size()) + " subscription(s)", kTag);
    for (const auto& id : subscriptions) {
        // Keys deleted since the run began are left alone; the others are
        // refreshed as they are now.
        if (!alive) co_return;
        const VpnKey* current = statePtr()->findKey(id);
        if (!current || !current->isSubscription() || !mounted()) continue;
        // Copied before the wait, since `current` may point into a released state by the time the
        // warning is written.
        const std::string title = current->title();
        // Downloads run one after another, and a failure is logged without stopping the rest.
        const FailurePtr failure = co_await refreshKey(*current);
        if (failure)
            AppLogger::warning(
                "Subscription refresh failed for \"" + outsideText(title) + "\": " + outsideText(failure->message()),
                kTag);
    }
}

// The timers go first, so no tick can start a refresh on a holder that is being taken down.
void VpnKeysNotifier::dispose() {
    _startTimer.reset();
    _refreshTimer.reset();
    StateNotifier<VpnKeysState>::dispose();
}

}  // namespace tovra
