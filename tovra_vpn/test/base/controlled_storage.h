/*
 * A storage double for tests that puts a gate and chosen failures in front of a real
 * StorageDataSourceImpl. Reads pass through afterGate, which polls every millisecond until the
 * gate is open, then checks for a failing key and only then asks the store. Writes are never held
 * back; they only pass the failure check. The switches are plain public fields without a lock, so
 * they should be changed on the thread that runs the tasks.
 */
#pragma once

#include "tovra_vpn/data/datasources/local/storage_data_source_impl.h"

#include <QCoro/QCoroTimer>

#include <chrono>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>

namespace tovra::test {

// A real store whose reads can be held back and whose chosen keys fail.
class ControlledStorage final : public StorageDataSource {
public:
    explicit ControlledStorage(const QString& directory) : _store(std::make_shared<StorageDataSourceImpl>(directory)) {}

    // Holds back reads of every key, whatever heldKeys contains.
    bool holdReads = false;
    // Reads of these keys wait while holdKeys is set.
    std::set<std::string> heldKeys;
    // Has an effect only together with heldKeys; keys outside that set are read at once.
    bool holdKeys = false;
    // Reads and writes of these keys throw std::runtime_error, and the store is not touched.
    std::set<std::string> failingKeys;
    // Direct access past the gate and the failures. The reference is valid only while this object
    // or another owner keeps the store alive.
    StorageDataSourceImpl& store() { return *_store; }

    QCoro::Task<std::optional<std::string>> getString(std::string key) override {
        // The lambda owns its copy of the key because it runs after a possible wait. It also holds
        // this object's address, so the object must outlive pending reads.
        return afterGate(key, [this, key] { return _store->getString(key); });
    }
    QCoro::Task<std::optional<bool>> getBool(std::string key) override {
        return afterGate(key, [this, key] { return _store->getBool(key); });
    }
    QCoro::Task<std::optional<std::int64_t>> getInt(std::string key) override {
        return afterGate(key, [this, key] { return _store->getInt(key); });
    }
    QCoro::Task<std::optional<std::vector<std::string>>> getStringList(std::string key) override {
        return afterGate(key, [this, key] { return _store->getStringList(key); });
    }
    QCoro::Task<std::optional<nlohmann::ordered_json>> getJson(std::string key) override {
        return afterGate(key, [this, key] { return _store->getJson(key); });
    }
    QCoro::Task<std::optional<std::vector<nlohmann::ordered_json>>> getJsonList(std::string key) override {
        return afterGate(key, [this, key] { return _store->getJsonList(key); });
    }
    QCoro::Task<void> setString(std::string key, std::string value) override {
        // The setters and remove are not coroutines themselves, so a refused key throws from the
        // call, before a task exists. A refused read throws when its task is awaited.
        check(key);
        return _store->setString(key, std::move(value));
    }
    QCoro::Task<void> setBool(std::string key, bool value) override {
        check(key);
        return _store->setBool(key, value);
    }
    QCoro::Task<void> setInt(std::string key, std::int64_t value) override {
        check(key);
        return _store->setInt(key, value);
    }
    QCoro::Task<void> setStringList(std::string key, std::vector<std::string> value) override {
        check(key);
        return _store->setStringList(key, std::move(value));
    }
    QCoro::Task<void> setJson(std::string key, nlohmann::ordered_json object) override {
        check(key);
        return _store->setJson(key, std::move(object));
    }
    QCoro::Task<void> setJsonList(std::string key, std::vector<nlohmann::ordered_json> objects) override {
        check(key);
        return _store->setJsonList(key, std::move(objects));
    }
    QCoro::Task<void> remove(std::string key) override {
        check(key);
        return _store->remove(key);
    }

private:
    void check(const std::string& key) const {
        if (failingKeys.count(key)) throw std::runtime_error("store refused " + key);
    }
    // The read starts only once the gate opens.
    template <typename Read>
    auto afterGate(std::string key, Read read) -> decltype(read()) {
        while (holdReads || (holdKeys && heldKeys.count(key))) co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        // Checked after the wait, so a key added to failingKeys while the read is held still fails
        // it.
        check(key);
        // The store is asked only now, so a held read also sees what was written during the wait.
        co_return co_await read();
    }

    std::shared_ptr<StorageDataSourceImpl> _store;
};

}  // namespace tovra::test
