/*
 * Supplies the key tests with share links, subscription bodies and server routes, and with a store
 * that can stop a chosen read or write halfway. The store passes calls on to a real one in a
 * directory of its own. A test names a key to hold, starts the work, looks at the state in between
 * and then releases the call, which continues from where it was parked.
 */
#include "keys_test_support.h"

#include "tovra_vpn/data/repositories/remote/vpn_keys_repository_impl.h"

#include <QCoreApplication>

#include <utility>

namespace tovra::test {

std::string vlessLink(int n, const std::string& query, const std::string& user) {
    const std::string id = user.empty() ? "00000000-0000-4000-8000-" + std::string(12 - std::to_string(n).size(), '0') +
                                              std::to_string(n)
                                        : user;
    return "vless://" + id + "@10.0.0." + std::to_string(n % 250 + 1) + ":" + std::to_string(443 + n / 250) +
           "?type=tcp&security=none" + (query.empty() ? "" : "&" + query) + "#Server%20" + std::to_string(n);
}

std::string body(const std::vector<std::string>& links) {
    std::string out;
    for (const auto& link : links) out += link + "\n";
    return out;
}

// The real store is opened on the directory's path, so _dir must be declared before _real.
HoldingStore::HoldingStore() : _real(_dir.path()) {}

void HoldingStore::holdNextWrite(std::string key) { _holdKey = std::move(key); }

void HoldingStore::release(std::shared_ptr<Hold>& slot) {
    // The slot is emptied first because resume runs the coroutine inside this call, and it may
    // park again in the same slot. The local pointer keeps the old hold alive meanwhile.
    auto held = std::exchange(slot, nullptr);
    if (!held) return;
    held->released = true;
    if (auto handle = std::exchange(held->handle, nullptr)) handle.resume();
}

void HoldingStore::releaseWrite() { release(_held); }

void HoldingStore::holdNextRead(std::string key) { _holdReadKey = std::move(key); }

void HoldingStore::releaseRead() { release(_heldRead); }

// The hold is taken by value, so the coroutine frame owns it while suspended. If the release came
// first, await_ready is true and nothing is parked.
QCoro::Task<void> HoldingStore::wait(std::shared_ptr<Hold> hold) {
    struct Awaiter {
        Hold* hold;
        bool await_ready() const { return hold->released; }
        void await_suspend(std::coroutine_handle<> handle) const { hold->handle = handle; }
        void await_resume() const {}
    };
    co_await Awaiter{hold.get()};
}

int HoldingStore::writes(const std::string& key) const {
    const auto it = _writes.find(key);
    return it == _writes.end() ? 0 : it->second;
}

QCoro::Task<void> HoldingStore::maybeHold(const std::string& key) {
    // Counted before the hold, so writes() already includes a write that is still parked.
    ++_writes[key];
    if (_holdKey.empty() || key != _holdKey) co_return;
    // A hold works once: the name is cleared before parking, and a second write to the same key
    // goes straight through.
    _holdKey.clear();
    _held = std::make_shared<Hold>();
    co_await wait(_held);
}

QCoro::Task<std::optional<std::string>> HoldingStore::getString(std::string key) {
    // Read now, delivered once released: a slow read of what was stored at the call.
    auto value = co_await _real.getString(key);
    if (!_holdReadKey.empty() && key == _holdReadKey) {
        _holdReadKey.clear();
        _heldRead = std::make_shared<Hold>();
        co_await wait(_heldRead);
    }
    co_return value;
}
QCoro::Task<void> HoldingStore::setString(std::string key, std::string value) {
    // The hold comes before the real write, so until the release a reader still gets the old
    // value.
    co_await maybeHold(key);
    co_await _real.setString(key, value);
}
QCoro::Task<std::optional<bool>> HoldingStore::getBool(std::string key) { return _real.getBool(key); }
// Writes of this kind, like setInt and setJson, are neither counted nor held.
QCoro::Task<void> HoldingStore::setBool(std::string key, bool value) { return _real.setBool(key, value); }
QCoro::Task<std::optional<std::int64_t>> HoldingStore::getInt(std::string key) { return _real.getInt(key); }
QCoro::Task<void> HoldingStore::setInt(std::string key, std::int64_t value) { return _real.setInt(key, value); }
QCoro::Task<std::optional<std::vector<std::string>>> HoldingStore::getStringList(std::string key) {
    // Read now, delivered once released: a slow read of what was stored at the call.
    auto value = co_await _real.getStringList(key);
    if (!_holdReadKey.empty() && key == _holdReadKey) {
        _holdReadKey.clear();
        _heldRead = std::make_shared<Hold>();
        co_await wait(_heldRead);
    }
    co_return value;
}
QCoro::Task<void> HoldingStore::setStringList(std::string key, std::vector<std::string> value) {
    co_await maybeHold(key);
    co_await _real.setStringList(key, value);
}
QCoro::Task<std::optional<nlohmann::ordered_json>> HoldingStore::getJson(std::string key) { return _real.getJson(key); }
QCoro::Task<void> HoldingStore::setJson(std::string key, nlohmann::ordered_json object) {
    return _real.setJson(key, std::move(object));
}
QCoro::Task<std::optional<std::vector<nlohmann::ordered_json>>> HoldingStore::getJsonList(std::string key) {
    return _real.getJsonList(key);
}
QCoro::Task<void> HoldingStore::setJsonList(std::string key, std::vector<nlohmann::ordered_json> objects) {
    co_await maybeHold(key);
    co_await _real.setJsonList(key, objects);
}
QCoro::Task<void> HoldingStore::remove(std::string key) {
    // A removal counts as a write to the key but cannot be held.
    ++_writes[key];
    return _real.remove(key);
}

BackendConfig subscriptionConfig(const StandinProcess& server) {
    BackendConfig config = server.config();
    // The three loopback addresses play the mirrors; subscriptionUrl puts the same server port
    // behind whichever host is asked for.
    config.subscriptionHosts = {"127.0.0.1", "127.0.0.2", "127.0.0.3"};
    return config;
}

std::string subscriptionUrl(const StandinProcess& server, const std::string& path, const std::string& host) {
    return "https://" + host + ":" + std::to_string(server.port()) + path;
}

Json subscriptionRoute(const std::string& path, Json answers, const std::string& host) {
    Json r = route("GET", path, std::move(answers));
    // With an empty host the route carries no host field.
    if (!host.empty()) r["host"] = host;
    return r;
}

Json bodyAnswer(const std::string& text, int status) { return Json{{"status", status}, {"body", text}}; }

}  // namespace tovra::test
