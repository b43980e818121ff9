// The keys repository over the real store file, around its work off the
// loop: decoding, parsing and encoding on the thread pool.
#include "keys_test_support.h"

#include "tovra_vpn/core/errors/failures.h"
#include "tovra_vpn/data/datasources/local/storage_data_source_impl.h"
#include "tovra_vpn/data/datasources/local/store_write_error.h"
#include "tovra_vpn/data/datasources/local/readers/stored_value_readers.h"
#include "tovra_vpn/data/repositories/remote/vpn_keys_repository_impl.h"
#include "support/run_task.h"
#include "tovra_vpn/testing/blocked_folder.h"

#include <QCoreApplication>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>

namespace tovra::test {
namespace {

using namespace std::chrono_literals;

// Holds the pool's one thread, so work sent off the loop waits in line, in
// order, until release().
class PoolGate {
public:
    PoolGate() : _pool(QThreadPool::globalInstance()), _saved(_pool->maxThreadCount()) {
        _pool->waitForDone();
        _pool->setMaxThreadCount(1);
        _pool->start([this] {
            _started = true;
            _gate.acquire();
        });
        EXPECT_TRUE(runLoopUntil([&] { return _started.load(); }));
    }
    ~PoolGate() {
        release();
        _pool->waitForDone();
        _pool->setMaxThreadCount(_saved);
    }
    void release() {
        if (!_released) _gate.release();
        _released = true;
    }

private:
    QThreadPool* _pool;
    int _saved;
    QSemaphore _gate;
    std::atomic<bool> _started = false;
    bool _released = false;
};

class KeysOverTheStoreFile : public ::testing::Test {
protected:
    std::shared_ptr<VpnKeysRepositoryImpl> repositoryOn(std::shared_ptr<StorageDataSourceImpl> store) {
        return std::make_shared<VpnKeysRepositoryImpl>(std::move(store), _api);
    }
    std::string storedText(StorageDataSourceImpl& store) {
        return runTask(store.getString(VpnKeysRepositoryImpl::kKeysKey)).value_or("");
    }
    static std::vector<std::string> titles(const std::vector<VpnKey>& keys) {
        std::vector<std::string> out;
        for (const auto& k : keys) out.push_back(k.title());
        return out;
    }
    VpnKey added(VpnKeysRepositoryImpl& repository, const std::string& link, const std::string& title) {
        auto [key, failure] = runTask(repository.addKey(link, std::nullopt, title));
        EXPECT_FALSE(failure) << (failure ? failure->message() : "");
        return key.value_or(VpnKey());
    }

    QTemporaryDir _dir;
    std::shared_ptr<StorageDataSourceImpl> _store = std::make_shared<StorageDataSourceImpl>(_dir.path());
    std::shared_ptr<ApiClient> _api = std::make_shared<ApiClient>(BackendConfig{});
};

// A change through the queue, or by another writer of the store, made while
// an add waits for its parse off the loop, is in the list the add stores.
TEST_F(KeysOverTheStoreFile, AChangeMadeWhileAnAddParsesOffTheLoopIsKept) {
    struct Case {
        const char* name;
        bool outsideWriter;
    };
    for (const Case c : {Case{"through the queue", false}, Case{"another writer of the key", true}}) {
        QTemporaryDir dir;
        auto store = std::make_shared<StorageDataSourceImpl>(dir.path());
        auto repository = repositoryOn(store);
        const VpnKey first = added(*repository, vlessLink(1), "one");
        std::optional<QCoro::Task<KeyResult>> adding;
        {
            PoolGate gate;
            // Runs up to its first work off the loop, which now waits.
            adding.emplace(repository->addKey(vlessLink(2), std::nullopt, "two"));
            if (c.outsideWriter) {
                const std::string renamed = stored_value_readers::compact(
                    nlohmann::ordered_json::array({first.withTitle("renamed").toJson()}));
                runTask(store->setString(VpnKeysRepositoryImpl::kKeysKey, renamed));
            } else {
                auto updating = repository->updateKey(first.withTitle("renamed"));
                gate.release();
                runTask(std::move(updating), 10s);
            }
        }
        const auto [key, failure] = runTask(std::move(*adding), 10s);
        ASSERT_FALSE(failure) << c.name << ": " << failure->message();
        EXPECT_EQ(titles(runTask(repository->getKeys())), (std::vector<std::string>{"renamed", "two"})) << c.name;
        // And so in the file, as a new process reads it.
        auto reread = repositoryOn(std::make_shared<StorageDataSourceImpl>(dir.path()));
        store.reset();
        EXPECT_EQ(titles(runTask(reread->getKeys())), (std::vector<std::string>{"renamed", "two"})) << c.name;
    }
}

// What this client stored is read back by a later run as the same keys, and
// writing them again gives the very same bytes.
TEST_F(KeysOverTheStoreFile, AStoredTextIsReadBackUnchanged) {
    auto repository = repositoryOn(_store);
    added(*repository, vlessLink(1), "один");
    const VpnKey second = added(*repository, vlessLink(2, "sni=example.org"), "two");
    runTask(repository->updateKey(second.withOverrideSni("front.example")));
    const std::vector<VpnKey> written = runTask(repository->getKeys());
    const std::string text = storedText(*_store);
    // The store's own writer of lists gives the same text.
    std::vector<nlohmann::ordered_json> objects;
    for (const auto& k : written) objects.push_back(k.toJson());
    EXPECT_EQ(text, stored_value_readers::compact(nlohmann::ordered_json(objects)));

    _store.reset();
    repository.reset();
    auto store = std::make_shared<StorageDataSourceImpl>(_dir.path());
    auto later = repositoryOn(store);
    EXPECT_EQ(runTask(later->getKeys()), written);
    EXPECT_EQ(storedText(*store), text);
    // A change that changes nothing writes the same bytes.
    runTask(later->updateKey(written.at(1)));
    EXPECT_EQ(storedText(*store), text);
    runTask(later->deleteKey(written.at(0).id()));
    runTask(later->updateKey(written.at(1)));
    auto third = repositoryOn(std::make_shared<StorageDataSourceImpl>(_dir.path()));
    store.reset();
    EXPECT_EQ(runTask(third->getKeys()), std::vector<VpnKey>{written.at(1)});
}

// Another writer of the same key (a second repository on the same store)
// changes the text: the first repository decodes it again instead of going
// on from the list it knew.
TEST_F(KeysOverTheStoreFile, ATextWrittenByAnotherWriterIsDecodedAgain) {
    auto mine = repositoryOn(_store);
    auto other = repositoryOn(_store);
    const VpnKey first = added(*mine, vlessLink(1), "one");
    EXPECT_EQ(titles(runTask(other->getKeys())), (std::vector<std::string>{"one"}));
    // Same length and the same servers: only the decoded text tells them apart.
    runTask(other->updateKey(first.withTitle("uno")));
    EXPECT_EQ(titles(runTask(mine->getKeys())), (std::vector<std::string>{"uno"}));
    added(*other, vlessLink(2), "two");
    added(*mine, vlessLink(3), "three");
    EXPECT_EQ(titles(runTask(mine->getKeys())), (std::vector<std::string>{"uno", "two", "three"}));
    EXPECT_EQ(titles(runTask(other->getKeys())), (std::vector<std::string>{"uno", "two", "three"}));
    runTask(other->deleteKey(first.id()));
    const VpnKey renamed = runTask(mine->getKeys()).at(0).withTitle("deux");
    runTask(mine->updateKey(renamed));
    auto reread = repositoryOn(std::make_shared<StorageDataSourceImpl>(_dir.path()));
    _store.reset();
    mine.reset();
    other.reset();
    EXPECT_EQ(titles(runTask(reread->getKeys())), (std::vector<std::string>{"deux", "three"}));
}

// The store's revision of the key tells the repository what it already
// knows: its own writes are never decoded again, so a read needs nothing off
// the loop; a write by another writer of the key is, even one of the very
// same text.
TEST_F(KeysOverTheStoreFile, OnlyAValueWrittenByAnotherWriterIsDecodedAgain) {
    auto mine = repositoryOn(_store);
    const VpnKey first = added(*mine, vlessLink(1), "one");
    runTask(mine->updateKey(first.withTitle("uno")));
    // With the pool held, a read that had to decode could not end.
    const auto readWithoutThePool = [&](const char* name) {
        PoolGate gate;
        auto reading = mine->getKeys();
        EXPECT_TRUE(runLoopUntil([&] { return reading.isReady(); })) << name;
        gate.release();
        return titles(runTask(std::move(reading)));
    };
    EXPECT_EQ(readWithoutThePool("own writes"), (std::vector<std::string>{"uno"}));

    const std::string before = storedText(*_store);
    const std::string renamed =
        stored_value_readers::compact(nlohmann::ordered_json::array({first.withTitle("renamed").toJson()}));
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> titles;
    };
    for (const Case& c : {Case{"another text", renamed, {"renamed"}},
                          Case{"the same text again", renamed, {"renamed"}},
                          Case{"the text before", before, {"uno"}}}) {
        std::optional<QCoro::Task<std::vector<VpnKey>>> reading;
        {
            PoolGate gate;
            runTask(_store->setString(VpnKeysRepositoryImpl::kKeysKey, c.text));
            reading.emplace(mine->getKeys());
            QCoreApplication::processEvents();
            EXPECT_FALSE(reading->isReady()) << c.name << ": not decoded again";
        }
        EXPECT_EQ(titles(runTask(std::move(*reading))), c.titles) << c.name;
        // Known from now on.
        EXPECT_EQ(readWithoutThePool(c.name), c.titles);
    }
}

// A change the file cannot take is reported and leaves the keys as the file
// holds them, in this run and the next; a later change does not bring the
// refused one back.
TEST_F(KeysOverTheStoreFile, AChangeTheFileCannotTakeFailsAndTheKeysStayAsTheFile) {
    auto repository = repositoryOn(_store);
    const VpnKey first = added(*repository, vlessLink(1), "one");
    {
        BlockedFolder blocked(_dir.path());
        ASSERT_TRUE(blocked.ok());
        const auto [key, failure] = runTask(repository->addKey(vlessLink(2), std::nullopt, "two"));
        EXPECT_FALSE(key);
        EXPECT_TRUE(isFailure<StorageFailure>(failure)) << (failure ? failure->message() : "no failure");
        EXPECT_THROW(runTask(repository->updateKey(first.withTitle("renamed"))), StoreWriteError);
        EXPECT_THROW(runTask(repository->deleteKey(first.id())), StoreWriteError);
        EXPECT_EQ(titles(runTask(repository->getKeys())), (std::vector<std::string>{"one"}));
    }
    auto restarted = repositoryOn(std::make_shared<StorageDataSourceImpl>(_dir.path()));
    EXPECT_EQ(runTask(restarted->getKeys()), std::vector<VpnKey>{first});
    added(*repository, vlessLink(3), "three");
    auto again = repositoryOn(std::make_shared<StorageDataSourceImpl>(_dir.path()));
    EXPECT_EQ(titles(runTask(again->getKeys())), (std::vector<std::string>{"one", "three"}));
}

}  // namespace
}  // namespace tovra::test
