/*
 * Wraps a real StorageDataSourceImpl for tests that need to see or steer the order of storage
 * calls. Each override first awaits a gate, readGate() for reads and gate() for writes and
 * removals, and only then forwards to the store, so a held or refused call has not touched the
 * data. Tests change the public fields while calls are pending. Held calls wake on a timer, so the
 * event loop must run for them to go on.
 */
#pragma once

#include "tovra_vpn/data/datasources/local/storage_data_source_impl.h"

#include <QCoro/QCoroTimer>

#include <chrono>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace tovra::test {

// A real store that writes every write into a journal ("set <key>"), shared
// with the test so that other events (a published state) can join it, and
// whose reads and writes can be held back or made to fail by key.
class JournalStorage final : public StorageDataSource {
public:
    explicit JournalStorage(const QString& directory) : _store(std::make_shared<StorageDataSourceImpl>(directory)) {}

    // An entry is added when a write passes its gate, before the store has finished it, so it
    // proves the order of writes but not that they are complete.
    std::vector<std::string> journal;
    // While set, every read or write waits before it is made.
    bool holdReads = false;
    // Separate from holdReads, so a test can let reads through while writes wait.
    bool holdWrites = false;
    // Checked for writes and removals only, and after any hold has ended: a key added while its
    // write waits still makes that write fail.
    std::set<std::string> failingKeys;
    // Calls made directly on this store skip the gates and leave no journal entry, which suits
    // preparing or inspecting data.
    StorageDataSourceImpl& store() { return *_store; }

    // The key is taken by value so that it lives in the coroutine while the gate waits; a
    // reference could outlive the caller's string.
    QCoro::Task<std::optional<std::string>> getString(std::string key) override {
        co_await readGate();
        co_return co_await _store->getString(key);
    }
    QCoro::Task<std::optional<bool>> getBool(std::string key) override {
        co_await readGate();
        co_return co_await _store->getBool(key);
    }
    QCoro::Task<std::optional<std::int64_t>> getInt(std::string key) override {
        co_await readGate();
        co_return co_await _store->getInt(key);
    }
    QCoro::Task<std::optional<std::vector<std::string>>> getStringList(std::string key) override {
        co_await readGate();
        co_return co_await _store->getStringList(key);
    }
    QCoro::Task<std::optional<nlohmann::ordered_json>> getJson(std::string key) override {
        co_await readGate();
        co_return co_await _store->getJson(key);
    }
    QCoro::Task<std::optional<std::vector<nlohmann::ordered_json>>> getJsonList(std::string key) override {
        co_await readGate();
        co_return co_await _store->getJsonList(key);
    }
    QCoro::Task<void> setString(std::string key, std::string value) override {
        // An exception from the gate leaves through this co_await, so the store is never called
        // for a refused key.
        co_await gate(key);
        co_await _store->setString(key, std::move(value));
    }
    QCoro::Task<void> setBool(std::string key, bool value) override {
        co_await gate(key);
        co_await _store->setBool(key, value);
    }
    QCoro::Task<void> setInt(std::string key, std::int64_t value) override {
        co_await gate(key);
        co_await _store->setInt(key, value);
    }
    QCoro::Task<void> setStringList(std::string key, std::vector<std::string> value) override {
        co_await gate(key);
        co_await _store->setStringList(key, std::move(value));
    }
    QCoro::Task<void> setJson(std::string key, nlohmann::ordered_json object) override {
        co_await gate(key);
        co_await _store->setJson(key, std::move(object));
    }
    QCoro::Task<void> setJsonList(std::string key, std::vector<nlohmann::ordered_json> objects) override {
        co_await gate(key);
        co_await _store->setJsonList(key, std::move(objects));
    }
    // A removal shares the writes' gate and so is journaled as "set <key>" too.
    QCoro::Task<void> remove(std::string key) override {
        co_await gate(key);
        co_await _store->remove(key);
    }

private:
    // Sleeping gives the event loop a turn between checks, which lets the test clear the flag.
    // With the flag clear the loop is skipped without any wait.
    QCoro::Task<void> readGate() {
        while (holdReads) co_await QCoro::sleepFor(std::chrono::milliseconds(1));
    }
    QCoro::Task<void> gate(std::string key) {
        while (holdWrites) co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        // Comes before the journal line, so a refused write leaves no entry.
        if (failingKeys.count(key)) throw std::runtime_error("store refused " + key);
        journal.push_back("set " + key);
    }

    std::shared_ptr<StorageDataSourceImpl> _store;
};

}  // namespace tovra::test
