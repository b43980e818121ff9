#include "store_file_fixture.h"

#include "tovra_vpn/data/datasources/local/preferences_store.h"
#include "tovra_vpn/data/datasources/local/store_write_error.h"
#include "support/run_task.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#ifdef __unix__
#include <csignal>
#include <sys/resource.h>
#endif

namespace tovra {
namespace {

using Json = nlohmann::ordered_json;

std::string key(const std::string& name) { return std::string(PreferencesStore::kKeyPrefix) + name; }

// The store's own file writes, seen from outside through the real file.
class PreferencesStoreTest : public test::StoreFileTest {
protected:
    static bool allFinished(const std::vector<QFuture<void>>& futures) {
        for (const auto& future : futures)
            if (!future.isFinished()) return false;
        return true;
    }
};

TEST_F(PreferencesStoreTest, ReadsSeeAChangeAtOnceAndItsFutureEndsWithTheFileHoldingIt) {
    auto store = PreferencesStore::open(path());
    QFuture<void> written = store->set("a", "1");
    ASSERT_NE(store->get("a"), nullptr);
    EXPECT_EQ(*store->get("a"), "1");
    // The end of a write is taken on the loop, never inside the change.
    EXPECT_FALSE(written.isFinished());
    ASSERT_TRUE(test::runLoopUntil([&] { return written.isFinished(); }));
    EXPECT_EQ(fileJson(), (Json{{key("a"), "1"}}));

    QFuture<void> removed = store->remove("a");
    EXPECT_EQ(store->get("a"), nullptr);
    ASSERT_TRUE(test::runLoopUntil([&] { return removed.isFinished(); }));
    EXPECT_EQ(fileJson(), Json::object());
    // Removing what is not there writes nothing.
    EXPECT_TRUE(store->remove("a").isFinished());
    EXPECT_TRUE(_warnings.empty());
}

// Changes made while a write runs reach the file after it, and the file
// never goes back to an older content.
TEST_F(PreferencesStoreTest, AnOlderContentNeverLandsAfterANewerOne) {
    auto store = PreferencesStore::open(path());
    std::vector<QFuture<void>> futures;
    int lastSeen = -1;
    bool wentBack = false;
    const auto watchFile = [&] {
        const Json file = fileJson();
        if (!file.is_object() || !file.contains(key("n"))) return;
        const int n = file[key("n")].get<int>();
        wentBack = wentBack || n < lastSeen;
        lastSeen = n;
    };
    constexpr int kChanges = 60;
    for (int n = 0; n < kChanges; ++n) {
        // Large enough for a write to be under way while the next changes come.
        futures.push_back(store->set("bulk", std::string(50000 + n, char('a' + n % 26))));
        futures.push_back(store->set("n", n));
        if (n % 3 == 0) QCoreApplication::processEvents();
        watchFile();
    }
    ASSERT_TRUE(test::runLoopUntil([&] {
        watchFile();
        return allFinished(futures);
    }, std::chrono::seconds(30)));
    EXPECT_FALSE(wentBack);
    const Json file = fileJson();
    EXPECT_EQ(file.value(key("n"), -1), kChanges - 1);
    EXPECT_EQ(file.value(key("bulk"), std::string()), std::string(50000 + kChanges - 1, char('a' + (kChanges - 1) % 26)));
}

TEST_F(PreferencesStoreTest, EveryPendingChangeIsWrittenBeforeTheStoreGoes) {
    struct Case {
        const char* name;
        bool viaQuit;
    };
    for (const Case& c : {Case{"destroyed", false}, Case{"the loop quits", true}}) {
        QFile::remove(path());
        auto store = PreferencesStore::open(path());
        // A write starts with the first change; the others wait behind it.
        for (int n = 0; n < 5; ++n) {
            (void)store->set("bulk", std::string(200000, char('a' + n)));
            (void)store->set("n", n);
        }
        if (c.viaQuit) {
            // What QCoreApplication tells every object before exec() returns.
            ASSERT_TRUE(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection));
            EXPECT_EQ(fileJson().value(key("n"), -1), 4) << c.name;
            (void)store->set("n", 5);
        }
        store.reset();
        const Json file = fileJson();
        EXPECT_EQ(file.value(key("n"), -1), c.viaQuit ? 5 : 4) << c.name;
        EXPECT_EQ(file.value(key("bulk"), std::string()), std::string(200000, 'e')) << c.name;
    }
    EXPECT_TRUE(_warnings.empty());
}

TEST_F(PreferencesStoreTest, AFailedWriteIsLoggedItsChangeFailsAndIsUndone) {
    // The store's folder is a plain file for now: the folder cannot be made.
    const QString blocked = _dir.path() + "/blocked";
    {
        QFile file(blocked);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    const QString storePath = blocked + "/" + QString::fromUtf8(PreferencesStore::kFileName.data());
    auto store = PreferencesStore::open(storePath);
    QFuture<void> written = store->set("a", "lost");
    ASSERT_TRUE(test::runLoopUntil([&] { return written.isFinished(); }));
    EXPECT_THROW(written.waitForFinished(), StoreWriteError);
    ASSERT_EQ(_warnings.size(), 1u);
    EXPECT_NE(_warnings[0].find("Store write failed"), std::string::npos) << _warnings[0];
    // As the file: no such key.
    EXPECT_EQ(store->get("a"), nullptr);
    EXPECT_EQ(store->revision("a"), 0u);

    ASSERT_TRUE(QFile::remove(blocked));
    written = store->set("b", "next");
    ASSERT_TRUE(test::runLoopUntil([&] { return written.isFinished(); }));
    EXPECT_NO_THROW(written.waitForFinished());
    QFile file(storePath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    EXPECT_EQ(Json::parse(content.begin(), content.end(), nullptr, false), (Json{{key("b"), "next"}}));
    EXPECT_EQ(_warnings.size(), 1u);
}

#ifdef __unix__
// Changes made while a failing write runs stay, on top of what the file
// holds; only the changes that write held are undone.
TEST_F(PreferencesStoreTest, ChangesMadeDuringAFailingWriteStayOnTopOfTheFile) {
    {
        auto seeded = PreferencesStore::open(path());
        (void)seeded->set("kept", "file");
        (void)seeded->set("gone", "file");
    }
    auto store = PreferencesStore::open(path());
    const std::uint64_t keptRevision = store->revision("kept");
    std::vector<QFuture<void>> later;
    QFuture<void> failing;
    {
        // Only a file past this size fails: the first write holds a large
        // value, the next one does not.
        struct rlimit saved {};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        auto* previous = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = saved;
        limit.rlim_cur = 4096;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
        failing = store->set("kept", std::string(20000, 'x'));
        // Made before the loop hears how the first write ended.
        later.push_back(store->set("after", "new"));
        later.push_back(store->remove("gone"));
        const bool ended = test::runLoopUntil([&] { return failing.isFinished() && allFinished(later); });
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previous);
        ASSERT_TRUE(ended);
    }
    EXPECT_THROW(failing.waitForFinished(), StoreWriteError);
    for (auto& future : later)
        EXPECT_NO_THROW(future.waitForFinished());
    ASSERT_NE(store->get("kept"), nullptr);
    EXPECT_EQ(*store->get("kept"), "file");
    EXPECT_NE(store->revision("kept"), keptRevision);
    EXPECT_EQ(store->get("gone"), nullptr);
    ASSERT_NE(store->get("after"), nullptr);
    EXPECT_EQ(*store->get("after"), "new");
    EXPECT_EQ(fileJson(), (Json{{key("kept"), "file"}, {key("after"), "new"}}));
}
#endif

// A revision tells a reader whether a key changed since it last looked: any
// set or remove of that key changes it, even to the same value, and no other
// key's change does; no two stores of the process share a number.
TEST_F(PreferencesStoreTest, ARevisionChangesWithEveryChangeOfItsKeyAndNothingElse) {
    auto store = PreferencesStore::open(path());
    EXPECT_EQ(store->revision("a"), 0u);
    QFuture<void> written = store->set("a", "x");
    const std::uint64_t first = store->revision("a");
    EXPECT_NE(first, 0u);
    written = store->set("b", 1);
    EXPECT_EQ(store->revision("a"), first);
    written = store->set("a", "x");
    const std::uint64_t second = store->revision("a");
    EXPECT_NE(second, first);
    EXPECT_NE(second, store->revision("b"));
    written = store->remove("b");
    EXPECT_EQ(store->revision("b"), 0u);
    EXPECT_EQ(store->revision("a"), second);
    store.reset();

    auto reopened = PreferencesStore::open(path());
    auto another = PreferencesStore::open(path());
    const std::uint64_t loaded = reopened->revision("a");
    EXPECT_NE(loaded, 0u);
    EXPECT_NE(loaded, first);
    EXPECT_NE(loaded, second);
    EXPECT_NE(another->revision("a"), loaded);
    EXPECT_TRUE(_warnings.empty());
}

// The file holds exactly the compact dump of the whole object, in the order
// the keys came, with a changed key in its old place.
TEST_F(PreferencesStoreTest, TheFileHoldsTheCompactDumpOfTheWholeObject) {
    {
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(R"({"other":[1,{"x":null}],"tovra.a":"1"})");
    }
    auto store = PreferencesStore::open(path());
    QFuture<void> written = store->set("b", Json::object({{"k", "тест \"q\"\n"}}));
    written = store->set("a", 2.5);
    written = store->set("c", std::string("bad \xff byte"));
    written = store->remove("b");
    written = store->set("d", Json::array());
    store->flush();
    QFile file(path());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    Json expected = Json::object();
    expected["other"] = Json::array({1, Json::object({{"x", nullptr}})});
    expected[key("a")] = 2.5;
    expected[key("c")] = std::string("bad \xff byte");
    expected[key("d")] = Json::array();
    EXPECT_EQ(file.readAll().toStdString(), expected.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// A long text the file holds is kept compressed; reads give it back as it
// was, and later writes of the whole file keep it byte for byte.
TEST_F(PreferencesStoreTest, ALongTextIsKeptCompressedAndStaysWholeThroughLaterWrites) {
    std::string longText;
    while (longText.size() < PreferencesStore::kPackFrom + 1000)
        longText += "vless://id@host-" + std::to_string(longText.size()) + ".example:443?\"q\"=ü#name\n";
    const std::string changedText = longText + "-changed";
    auto store = PreferencesStore::open(path());
    QFuture<void> written = store->set("keys", longText);
    ASSERT_TRUE(test::runLoopUntil([&] { return written.isFinished(); }));
    ASSERT_TRUE(test::runLoopUntil([&] { return store->heldCompressed("keys"); }, std::chrono::seconds(20)));
    const std::uint64_t revision = store->revision("keys");

    // Another key's write expands the text into the file.
    written = store->set("small", "1");
    ASSERT_TRUE(test::runLoopUntil([&] { return written.isFinished(); }));
    EXPECT_EQ(fileJson(), (Json{{key("keys"), longText}, {key("small"), "1"}}));
    QFuture<std::shared_ptr<const Json>> reading = store->read("keys");
    ASSERT_TRUE(test::runLoopUntil([&] { return reading.isFinished(); }));
    ASSERT_NE(reading.result(), nullptr);
    EXPECT_EQ(*reading.result(), longText);
    // Compressing is no change.
    EXPECT_EQ(store->revision("keys"), revision);

    // A change made while the old text is being compressed is not replaced
    // by it.
    written = store->set("keys", changedText);
    store->read("keys");
    written = store->set("keys", longText + "-again");
    ASSERT_TRUE(test::runLoopUntil([&] { return written.isFinished(); }));
    ASSERT_TRUE(test::runLoopUntil([&] { return store->heldCompressed("keys"); }, std::chrono::seconds(20)));
    ASSERT_NE(store->get("keys"), nullptr);
    EXPECT_EQ(*store->get("keys"), longText + "-again");
    store.reset();
    EXPECT_EQ(fileJson(), (Json{{key("keys"), longText + "-again"}, {key("small"), "1"}}));
    EXPECT_TRUE(_warnings.empty());
}

// A text compressed while a write of the whole file is under way is not
// kept behind as what the file holds once that write ends.
TEST_F(PreferencesStoreTest, ATextCompressedDuringAWriteIsNotKeptByIt) {
    std::string longText;
    while (longText.size() < PreferencesStore::kPackFrom + 1000) longText += "vless://id@host-" + std::to_string(longText.size()) + "\n";
    auto store = PreferencesStore::open(path());
    QFuture<void> written = store->set("keys", longText);
    std::weak_ptr<const Json> text;
    {
        QFuture<std::shared_ptr<const Json>> reading = store->read("keys");
        ASSERT_TRUE(reading.isFinished());
        text = reading.result();
    }
    // Its compression starts when the first write ends; a much longer write,
    // which that compression outruns, is under way by then.
    written = store->set("other", std::string(16 * 1024 * 1024, 'x'));
    ASSERT_TRUE(test::runLoopUntil([&] { return written.isFinished(); }, std::chrono::seconds(60)));
    ASSERT_TRUE(test::runLoopUntil([&] { return store->heldCompressed("keys") && store->heldCompressed("other"); },
                                   std::chrono::seconds(60)));
    // The text a compression replaced is freed on the pool.
    EXPECT_TRUE(test::runLoopUntil([&] { return text.expired(); }, std::chrono::seconds(20)));
    ASSERT_NE(store->get("keys"), nullptr);
    EXPECT_EQ(*store->get("keys"), longText);
}

// A write that fails while the text is held compressed leaves the store
// with what the file holds: the compressed text, readable.
TEST_F(PreferencesStoreTest, AFailedWriteKeepsACompressedTextReadable) {
    const std::string longText(PreferencesStore::kPackFrom + 10, 'k');
    const QString storePath = _dir.path() + "/sub/" + QString::fromUtf8(PreferencesStore::kFileName.data());
    auto store = PreferencesStore::open(storePath);
    QFuture<void> written = store->set("keys", longText);
    ASSERT_TRUE(test::runLoopUntil([&] { return written.isFinished(); }));
    ASSERT_TRUE(test::runLoopUntil([&] { return store->heldCompressed("keys"); }, std::chrono::seconds(20)));
    // The folder becomes a file: the next save cannot be made.
    ASSERT_TRUE(QDir(_dir.path() + "/sub").removeRecursively());
    {
        QFile blocker(_dir.path() + "/sub");
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    written = store->set("other", "x");
    ASSERT_TRUE(test::runLoopUntil([&] { return written.isFinished(); }));
    EXPECT_EQ(store->get("other"), nullptr);
    ASSERT_NE(store->get("keys"), nullptr);
    EXPECT_EQ(*store->get("keys"), longText);
}

}  // namespace
}  // namespace tovra
