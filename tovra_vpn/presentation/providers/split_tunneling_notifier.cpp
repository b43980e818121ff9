/*
 * Keeps the split tunneling switches, lists and app caches in storage and in the state. Every
 * public change waits for a turn in _queue and holds it to the end, so each one computes from the
 * state its predecessor left; the load is first in line. Storage is written before the state
 * changes, and the lifetime token is checked after waits before members are used again. App and
 * site variants share one helper, told apart by its `apps` flag.
 */
#include "tovra_vpn/presentation/providers/split_tunneling_notifier.h"

#include "async/start_detached.h"
#include "tovra_vpn/core/utils/app_logger.h"

#include <algorithm>

namespace tovra {

namespace {

using Strings = std::vector<std::string>;

// Takes out one occurrence and ignores a missing entry: "a" removed from [a, b, a] leaves [b, a].
void removeFirst(Strings& list, const std::string& entry) {
    const auto it = std::find(list.begin(), list.end(), entry);
    if (it != list.end()) list.erase(it);
}

// Unlike removeFirst(), drops every occurrence and keeps the order of the rest: [a, b, a] without
// {a} is [b].
Strings without(const Strings& list, const std::set<std::string>& entries) {
    Strings out;
    for (const auto& entry : list)
        if (!entries.count(entry)) out.push_back(entry);
    return out;
}

}  // namespace

SplitTunnelingNotifier::SplitTunnelingNotifier(std::shared_ptr<StorageDataSource> storage)
    : StateNotifier<SplitTunnelingState>(SplitTunnelingState{}), _storage(std::move(storage)) {}

SplitTunnelingNotifier::~SplitTunnelingNotifier() = default;

std::shared_ptr<SplitTunnelingNotifier> SplitTunnelingNotifier::create(std::shared_ptr<StorageDataSource> storage) {
    std::shared_ptr<SplitTunnelingNotifier> notifier(new SplitTunnelingNotifier(std::move(storage)));
    // Takes the queue's first turn before anything else can ask for one.
    SplitTunnelingNotifier* raw = notifier.get();
    // The plain pointer does not prolong the holder's life; _load() is written to cope with the
    // holder going while it waits.
    startDetached(raw->_lifetime, [raw] { return raw->_load(); }, "SplitTunnelingNotifier.load");
    return notifier;
}

QCoro::Task<void> SplitTunnelingNotifier::loaded() {
    // Waits on its own handle to the shared outcome, so the wait does not depend on the holder
    // staying alive.
    auto outcome = _loaded;
    co_await detail::awaitOutcome(std::move(outcome));
}

QCoro::Task<void> SplitTunnelingNotifier::_load() {
    const Lifetime::Token alive = _lifetime.token();
    // Waiters of the load hear of it also when the holder went meanwhile.
    const auto outcome = _loaded;
    const auto storage = _storage;
    // No return for a holder that is gone, unlike in the setters: the reads go on so that waiters
    // still get an outcome.
    auto turn = co_await _queue.enter();
    try {
        // Read through the load's own handles: a holder gone meanwhile is not touched.
        SplitTunnelingState loaded;
        // Values are gathered in a local and set in one go below, so a read that throws halfway
        // leaves the state as it was. Missing switches count as off and missing lists as empty.
        loaded.enabled = (co_await storage->getBool(kEnabledKey)).value_or(false);
        loaded.applyImmediately = (co_await storage->getBool(kApplyImmediatelyKey)).value_or(false);
        loaded.mode = co_await storage->getString(kModeKey);
        loaded.routedApps = (co_await storage->getStringList(kRoutedAppsKey)).value_or(Strings{});
        loaded.bypassedApps = (co_await storage->getStringList(kBypassedAppsKey)).value_or(Strings{});
        loaded.routedSites = (co_await storage->getStringList(kRoutedSitesKey)).value_or(Strings{});
        loaded.bypassedSites = (co_await storage->getStringList(kBypassedSitesKey)).value_or(Strings{});
        loaded.introSeen = (co_await storage->getBool(kIntroSeenKey)).value_or(false);
        loaded.appIcons = co_await _readMap(*storage, kAppIconsKey);
        loaded.appLabels = co_await _readMap(*storage, kAppLabelsKey);
        if (alive) setState(std::move(loaded));
        outcome->value.emplace(true);
    } catch (...) {
        if (alive) AppLogger::error("split tunneling load failed", kLogTag, std::current_exception());
        // The error is handed to the waiters and not thrown further, so the detached task itself
        // ends normally.
        outcome->error = std::current_exception();
    }
    // The value or error must be in place and the outcome marked done before anyone is resumed,
    // since waiters read it as soon as they continue.
    outcome->done = true;
    outcome->resumeWaiters();
}

// Reads a JSON object of texts; a missing key gives an empty map. From {"a": "x", "b": 5} comes
// just a → x, with one entry reported as skipped.
QCoro::Task<std::map<std::string, std::string>> SplitTunnelingNotifier::_readMap(StorageDataSource& storage,
                                                                                const char* key) {
    std::map<std::string, std::string> map;
    const auto object = co_await storage.getJson(key);
    if (!object) co_return map;
    int skipped = 0;
    for (const auto& [id, value] : object->items()) {
        if (value.is_string()) map.emplace(id, value.get<std::string>());
        else ++skipped;
    }
    // An entry that is not a text cannot be an icon or a label.
    if (skipped > 0)
        AppLogger::warning(std::string(key) + ": " + std::to_string(skipped) + " entries without a text value skipped",
                           kLogTag);
    co_return map;
}

QCoro::Task<void> SplitTunnelingNotifier::_storeMap(const char* key, const std::map<std::string, std::string>& map) {
    // Made an object explicitly: a default JSON value is null, and an empty map would then be
    // stored as null instead of {}.
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    for (const auto& [id, value] : map) object[id] = value;
    co_await _storage->setJson(key, std::move(object));
}

// Gives the switch value that fits the lists after a change, and stores it only when it differs.
// It can turn the switch off but not on: nothing left while enabled stores and returns false,
// while entries left with the switch off return false without a write. The state is not touched;
// the caller sets the result together with the new lists.
QCoro::Task<bool> SplitTunnelingNotifier::_enabledAfterListChange(bool anythingLeft) {
    const bool current = state().enabled;
    const bool result = anythingLeft && current;
    if (result != current) co_await _storage->setBool(kEnabledKey, false);
    co_return result;
}

// Drops cached icons and labels of apps that are in neither list. It reads the lists from the
// state, so the caller must have applied its change first. It runs inside the caller's turn and
// must not ask for one itself, or it would wait for a turn that its own caller holds. With only a
// listed, icons {a, b} shrink to {a} and are written, while labels {a} cause no write.
QCoro::Task<void> SplitTunnelingNotifier::_pruneCaches() {
    const SplitTunnelingState current = state();
    std::set<std::string> listed(current.routedApps.begin(), current.routedApps.end());
    listed.insert(current.bypassedApps.begin(), current.bypassedApps.end());
    auto icons = current.appIcons;
    auto labels = current.appLabels;
    std::erase_if(icons, [&](const auto& entry) { return !listed.count(entry.first); });
    std::erase_if(labels, [&](const auto& entry) { return !listed.count(entry.first); });
    // Entries are only erased from the copies, so comparing sizes is enough to detect a change.
    const bool iconsShrank = icons.size() < current.appIcons.size();
    const bool labelsShrank = labels.size() < current.appLabels.size();
    const Lifetime::Token alive = _lifetime.token();
    if (iconsShrank) co_await _storeMap(kAppIconsKey, icons);
    // The next _storeMap() uses the member _storage, so the holder must still exist at this point.
    if (!alive) co_return;
    if (labelsShrank) co_await _storeMap(kAppLabelsKey, labels);
    if (alive && (iconsShrank || labelsShrank)) _change({.appIcons = std::move(icons), .appLabels = std::move(labels)});
}

// Stores the value as given, even true with empty lists. The token and storage handle are taken
// before waiting for the turn, because the holder may be gone once it comes.
QCoro::Task<void> SplitTunnelingNotifier::setEnabled(bool enabled) {
    const Lifetime::Token alive = _lifetime.token();
    const auto storage = _storage;
    auto turn = co_await _queue.enter();
    if (!alive || turn.gone()) co_return;
    co_await storage->setBool(kEnabledKey, enabled);
    if (!alive) co_return;
    _change({.enabled = enabled});
}

QCoro::Task<void> SplitTunnelingNotifier::setApplyImmediately(bool applyImmediately) {
    const Lifetime::Token alive = _lifetime.token();
    const auto storage = _storage;
    auto turn = co_await _queue.enter();
    if (!alive || turn.gone()) co_return;
    co_await storage->setBool(kApplyImmediatelyKey, applyImmediately);
    if (!alive) co_return;
    _change({.applyImmediately = applyImmediately});
}

QCoro::Task<void> SplitTunnelingNotifier::markIntroSeen() {
    const Lifetime::Token alive = _lifetime.token();
    const auto storage = _storage;
    auto turn = co_await _queue.enter();
    // Tested after the turn has come, so a flag set by the load or an earlier call is seen and
    // repeated calls write nothing. The order matters too: state() may be read only once the
    // holder is known to be alive.
    if (!alive || turn.gone() || state().introSeen) co_return;
    co_await storage->setBool(kIntroSeenKey, true);
    if (!alive) co_return;
    _change({.introSeen = true});
}

// Not a coroutine itself: the list is moved into the helper's by-value parameter and so lives as
// long as the task.
QCoro::Task<void> SplitTunnelingNotifier::setBypassedApps(std::vector<std::string> apps) {
    return _replaceBypassed(std::move(apps), true);
}

QCoro::Task<void> SplitTunnelingNotifier::setBypassedSites(std::vector<std::string> sites) {
    return _replaceBypassed(std::move(sites), false);
}

// Replaces one bypassed list as a whole and leaves the routed lists alone.
QCoro::Task<void> SplitTunnelingNotifier::_replaceBypassed(std::vector<std::string> list, bool apps) {
    const Lifetime::Token alive = _lifetime.token();
    const auto storage = _storage;
    auto turn = co_await _queue.enter();
    if (!alive || turn.gone()) co_return;
    co_await storage->setStringList(apps ? kBypassedAppsKey : kBypassedSitesKey, list);
    if (!alive) co_return;
    const SplitTunnelingState current = state();
    const bool routedLeft = !(apps ? current.routedApps : current.routedSites).empty();
    const bool otherKind = apps ? current.hasSites() : current.hasApps();
    // The switch stays on while an entry of either kind remains. Clearing the bypassed apps with
    // no routed apps but one site keeps it; with no sites either, false is stored.
    const bool enabled = co_await _enabledAfterListChange(routedLeft || !list.empty() || otherKind);
    if (!alive) co_return;
    if (apps) {
        // List and switch change together, so listeners are not shown an emptied list with the
        // switch still on.
        _change({.enabled = enabled, .bypassedApps = std::move(list)});
        // Checked again because listeners told by the change may have released the holder. Only
        // apps have cached icons and labels, so the site branch has nothing to prune.
        if (alive) co_await _pruneCaches();
    } else {
        _change({.enabled = enabled, .bypassedSites = std::move(list)});
    }
}

QCoro::Task<void> SplitTunnelingNotifier::setAppBypass(std::string app, bool bypass) {
    return _moveEntry(std::move(app), bypass, true);
}

QCoro::Task<void> SplitTunnelingNotifier::setSiteBypass(std::string site, bool bypass) {
    return _moveEntry(std::move(site), bypass, false);
}

// Moves an entry to the end of one list after taking it out of both. With bypassed [a, b] and
// routed [c], a call for a with bypass false gives [b] and [c, a]; with bypass true the lists
// become [b, a] and [c]. An unknown entry is simply added. The entry stays listed either way, so
// neither the switch nor the caches need another look.
QCoro::Task<void> SplitTunnelingNotifier::_moveEntry(std::string entry, bool bypass, bool apps) {
    const Lifetime::Token alive = _lifetime.token();
    const auto storage = _storage;
    auto turn = co_await _queue.enter();
    if (!alive || turn.gone()) co_return;
    const SplitTunnelingState current = state();
    Strings bypassed = apps ? current.bypassedApps : current.bypassedSites;
    Strings routed = apps ? current.routedApps : current.routedSites;
    removeFirst(bypassed, entry);
    removeFirst(routed, entry);
    (bypass ? bypassed : routed).push_back(entry);
    co_await storage->setStringList(apps ? kBypassedAppsKey : kBypassedSitesKey, bypassed);
    if (!alive) co_return;
    co_await storage->setStringList(apps ? kRoutedAppsKey : kRoutedSitesKey, routed);
    if (!alive) co_return;
    if (apps) _change({.routedApps = std::move(routed), .bypassedApps = std::move(bypassed)});
    else _change({.routedSites = std::move(routed), .bypassedSites = std::move(bypassed)});
}

QCoro::Task<void> SplitTunnelingNotifier::removeApps(std::set<std::string> apps) {
    return _removeEntries(std::move(apps), true);
}

QCoro::Task<void> SplitTunnelingNotifier::removeSites(std::set<std::string> sites) {
    return _removeEntries(std::move(sites), false);
}

// Removes the entries from both lists of one kind; names that are not listed are ignored. With
// routed [a], bypassed [b] and no sites, removing apps {a, b} leaves nothing and turns the switch
// off.
QCoro::Task<void> SplitTunnelingNotifier::_removeEntries(std::set<std::string> entries, bool apps) {
    const Lifetime::Token alive = _lifetime.token();
    const auto storage = _storage;
    auto turn = co_await _queue.enter();
    if (!alive || turn.gone()) co_return;
    const SplitTunnelingState current = state();
    Strings bypassed = without(apps ? current.bypassedApps : current.bypassedSites, entries);
    Strings routed = without(apps ? current.routedApps : current.routedSites, entries);
    co_await storage->setStringList(apps ? kBypassedAppsKey : kBypassedSitesKey, bypassed);
    if (!alive) co_return;
    co_await storage->setStringList(apps ? kRoutedAppsKey : kRoutedSitesKey, routed);
    if (!alive) co_return;
    // Still valid after the writes above: the held turn keeps other queued changes out, so the
    // lists of the other kind are as they were in `current`.
    const bool otherKind = apps ? current.hasSites() : current.hasApps();
    const bool enabled = co_await _enabledAfterListChange(!bypassed.empty() || !routed.empty() || otherKind);
    if (!alive) co_return;
    if (apps) {
        _change({.enabled = enabled, .routedApps = std::move(routed), .bypassedApps = std::move(bypassed)});
        if (alive) co_await _pruneCaches();
    } else {
        _change({.enabled = enabled, .routedSites = std::move(routed), .bypassedSites = std::move(bypassed)});
    }
}

QCoro::Task<void> SplitTunnelingNotifier::setAppIcon(std::string app, std::string icon) {
    const Lifetime::Token alive = _lifetime.token();
    const auto storage = _storage;
    auto turn = co_await _queue.enter();
    if (!alive || turn.gone()) co_return;
    // Copied after the turn has come, so of two queued calls for different apps the second builds
    // on the first one's icon. The whole map is written each time, and an older copy would lose
    // that icon.
    auto icons = state().appIcons;
    icons[app] = std::move(icon);
    co_await _storeMap(kAppIconsKey, icons);
    if (!alive) co_return;
    _change({.appIcons = std::move(icons)});
}

// Follows the same path as setAppIcon(). The app need not be in a list yet, but a label of an
// unlisted app goes at the next _pruneCaches().
QCoro::Task<void> SplitTunnelingNotifier::setAppLabel(std::string app, std::string label) {
    const Lifetime::Token alive = _lifetime.token();
    const auto storage = _storage;
    auto turn = co_await _queue.enter();
    if (!alive || turn.gone()) co_return;
    auto labels = state().appLabels;
    labels[app] = std::move(label);
    co_await _storeMap(kAppLabelsKey, labels);
    if (!alive) co_return;
    _change({.appLabels = std::move(labels)});
}

}  // namespace tovra
