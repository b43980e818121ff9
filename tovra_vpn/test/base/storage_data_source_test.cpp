#include "store_file_fixture.h"

#include "tovra_vpn/core/utils/app_logger.h"
#include "tovra_vpn/data/datasources/local/preferences_store.h"
#include "tovra_vpn/data/datasources/local/storage_data_source_impl.h"
#include "tovra_vpn/data/datasources/local/storage_type_error.h"
#include "tovra_vpn/data/datasources/local/store_open_error.h"
#include "tovra_vpn/data/datasources/local/store_read_error.h"
#include "support/run_task.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#ifdef __unix__
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tovra {
namespace {

using Json = nlohmann::ordered_json;
using test::runTask;

std::string key(const std::string& name) { return std::string(PreferencesStore::kKeyPrefix) + name; }

class StorageTest : public test::StoreFileTest {
protected:
    void writeFile(const QByteArray& content) const {
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    QStringList siblings() const { return QDir(_dir.path()).entryList(QDir::Files | QDir::Hidden); }
};

// Stored raw value -> reader -> result, and what the entry holds afterwards.
TEST_F(StorageTest, TolerantReaders) {
    enum Reader { getBool, getString, getStringList, getJson, getJsonList, getInt };
    struct Case {
        const char* name;
        Json raw;
        Reader reader;
        Json result;  // null: nothing
        Json storedAfter;
    };
    const Json nothing;
    const Case cases[] = {
        {"bool text trimmed", " TRUE ", getBool, true, true},
        {"bool text 0", "0", getBool, false, false},
        {"bool text 1", "1", getBool, true, true},
        {"bool text yes", "yes", getBool, nothing, "yes"},
        {"bool int 0", 0, getBool, false, false},
        {"bool int 7", 7, getBool, true, true},
        {"bool int negative", -3, getBool, true, true},
        {"bool stored", false, getBool, false, false},
        {"bool double", 1.5, getBool, nothing, 1.5},
        {"bool list", Json::array({"a"}), getBool, nothing, Json::array({"a"})},
        {"list loose text", "a, b,,c\nd", getStringList, Json::array({"a", "b", "c", "d"}),
         Json::array({"a", "b", "c", "d"})},
        {"list json text", "[\"x\", 1]", getStringList, Json::array({"x", "1"}), Json::array({"x", "1"})},
        {"list number text", "42", getStringList, Json::array({"42"}), Json::array({"42"})},
        {"list quoted text", "\"q\"", getStringList, Json::array({"\"q\""}), Json::array({"\"q\""})},
        {"list object text", "{\"a\":1}", getStringList, Json::array({"{\"a\":1}"}), Json::array({"{\"a\":1}"})},
        {"list empty text", "", getStringList, Json::array(), Json::array()},
        {"list stored", Json::array({"a", "b"}), getStringList, Json::array({"a", "b"}), Json::array({"a", "b"})},
        {"list bool", true, getStringList, nothing, true},
        {"list int", 5, getStringList, nothing, 5},
        {"string int", 42, getString, "42", 42},
        {"string negative int", -7, getString, "-7", -7},
        {"string bool", true, getString, "true", true},
        {"string double", 2.5, getString, "2.5", 2.5},
        {"string list", Json::array({"a"}), getString, nothing, Json::array({"a"})},
        {"string text", "plain", getString, "plain", "plain"},
        {"json empty", "", getJson, nothing, ""},
        {"json list", "[{\"a\":1}]", getJson, nothing, "[{\"a\":1}]"},
        {"json broken", "{\"a\":", getJson, nothing, "{\"a\":"},
        {"json object", "{\"b\":2,\"a\":1}", getJson, Json::parse("{\"b\":2,\"a\":1}"), "{\"b\":2,\"a\":1}"},
        {"json int", 3, getJson, nothing, 3},
        {"json list with number", "[{\"a\":1},2]", getJsonList, nothing, "[{\"a\":1},2]"},
        {"json list objects", "[{\"a\":1},{}]", getJsonList, Json::parse("[{\"a\":1},{}]"), "[{\"a\":1},{}]"},
        {"json list object", "{\"a\":1}", getJsonList, nothing, "{\"a\":1}"},
        {"int stored", 9007199254740993LL, getInt, 9007199254740993LL, 9007199254740993LL},
        {"int negative", -1, getInt, -1, -1},
    };
    for (const auto& c : cases) {
        writeFile(QByteArray::fromStdString(Json{{key("k"), c.raw}, {"foreign", 1}}.dump()));
        StorageDataSourceImpl store(_dir.path());
        Json result;
        switch (c.reader) {
        case getBool:
            if (auto v = runTask(store.getBool("k"))) result = *v;
            break;
        case getString:
            if (auto v = runTask(store.getString("k"))) result = *v;
            break;
        case getStringList:
            if (auto v = runTask(store.getStringList("k"))) result = *v;
            break;
        case getJson:
            if (auto v = runTask(store.getJson("k"))) result = *v;
            break;
        case getJsonList:
            if (auto v = runTask(store.getJsonList("k"))) result = Json(*v);
            break;
        case getInt:
            if (auto v = runTask(store.getInt("k"))) result = *v;
            break;
        }
        EXPECT_EQ(result, c.result) << c.name;
        const Json after = fileJson();
        EXPECT_EQ(after.value(key("k"), Json()), c.storedAfter) << c.name;
        EXPECT_EQ(after.value("foreign", Json()), 1) << c.name;
    }
}

TEST_F(StorageTest, GetIntOnOtherTypesThrows) {
    const Json raws[] = {"12", 1.5, true, Json::array({1}), 18446744073709551615ULL};
    for (const auto& raw : raws) {
        writeFile(QByteArray::fromStdString(Json{{key("n"), raw}}.dump()));
        StorageDataSourceImpl store(_dir.path());
        EXPECT_THROW(runTask(store.getInt("n")), StorageTypeError) << raw.dump();
    }
}

TEST_F(StorageTest, AbsentKeysGiveNothing) {
    StorageDataSourceImpl store(_dir.path());
    EXPECT_FALSE(runTask(store.getString("x")));
    EXPECT_FALSE(runTask(store.getBool("x")));
    EXPECT_FALSE(runTask(store.getInt("x")));
    EXPECT_FALSE(runTask(store.getStringList("x")));
    EXPECT_FALSE(runTask(store.getJson("x")));
    EXPECT_FALSE(runTask(store.getJsonList("x")));
    runTask(store.remove("x"));
    EXPECT_FALSE(QFile::exists(path()));
}

TEST_F(StorageTest, RoundTripThroughANewInstance) {
    {
        StorageDataSourceImpl store(_dir.path());
        runTask(store.setString("s", "текст"));
        runTask(store.setBool("b", true));
        runTask(store.setInt("i", -42));
        runTask(store.setStringList("l", {"a", "b"}));
        runTask(store.setJson("j", Json::parse(R"({"z":1,"a":[true]})")));
        runTask(store.setJsonList("jl", {Json::parse(R"({"id":"1"})"), Json::parse(R"({"id":"2"})")}));
        runTask(store.setString("gone", "x"));
        runTask(store.remove("gone"));
    }
    StorageDataSourceImpl store(_dir.path());
    EXPECT_EQ(runTask(store.getString("s")), "текст");
    EXPECT_EQ(runTask(store.getBool("b")), true);
    EXPECT_EQ(runTask(store.getInt("i")), -42);
    EXPECT_EQ(runTask(store.getStringList("l")), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(runTask(store.getString("j")), R"({"z":1,"a":[true]})");
    EXPECT_EQ(runTask(store.getString("jl")), R"([{"id":"1"},{"id":"2"}])");
    EXPECT_FALSE(runTask(store.getString("gone")));
    // Keys are exact.
    EXPECT_FALSE(runTask(store.getString("S")));
    const Json file = fileJson();
    EXPECT_TRUE(file.contains(key("s")));
    EXPECT_FALSE(file.contains("s"));
}

TEST_F(StorageTest, EntriesWithoutThePrefixAreNotOursButKept) {
    writeFile(R"({"s":"foreign","other.s":"x"})");
    StorageDataSourceImpl store(_dir.path());
    EXPECT_FALSE(runTask(store.getString("s")));
    runTask(store.setString("s", "ours"));
    const Json file = fileJson();
    EXPECT_EQ(file.value("s", ""), "foreign");
    EXPECT_EQ(file.value("other.s", ""), "x");
    EXPECT_EQ(file.value(key("s"), ""), "ours");
}

TEST_F(StorageTest, UnreadableFileIsMovedAsideAndTheStoreStartsEmpty) {
    const QByteArray torn = QByteArray("{\"") + QByteArray::fromStdString(key("tv-token")) + "\":\"tok";
    writeFile(torn);
    StorageDataSourceImpl store(_dir.path());
    EXPECT_FALSE(runTask(store.getString("tv-token")));
    QStringList aside = siblings();
    aside.removeAll(QString::fromUtf8(PreferencesStore::kFileName.data()));
    ASSERT_EQ(aside.size(), 1) << aside.join(",").toStdString();
    EXPECT_TRUE(aside[0].startsWith("preferences.json.unreadable-"));
    QFile kept(_dir.path() + "/" + aside[0]);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), torn);
    EXPECT_EQ(_warnings.size(), 1u);
    runTask(store.setString("a", "b"));
    EXPECT_EQ(fileJson().value(key("a"), ""), "b");
}

TEST_F(StorageTest, DeeplyNestedJsonIsRefusedNotRecursedInto) {
    const QByteArray deep = QByteArray(100000, '[') + QByteArray(100000, ']');
    struct Case {
        const char* name;
        QByteArray file;
        std::function<void(StorageDataSourceImpl&)> use;
        bool movedAside;
    };
    const Case cases[] = {
        {"foreign entry", "{\"other\":" + deep + "}",
         [](StorageDataSourceImpl& store) { runTask(store.setString("a", "b")); }, true},
        {"our entry", "{\"" + QByteArray::fromStdString(key("k")) + "\":" + deep + "}",
         [](StorageDataSourceImpl& store) { EXPECT_FALSE(runTask(store.getString("k"))); }, true},
        {"stored text", QByteArray::fromStdString(Json{{key("k"), deep.toStdString()}}.dump()),
         [](StorageDataSourceImpl& store) {
             EXPECT_FALSE(runTask(store.getJson("k")));
             EXPECT_FALSE(runTask(store.getJsonList("k")));
             EXPECT_EQ(runTask(store.getStringList("k"))->size(), 1u);
         },
         false},
    };
    for (const auto& c : cases) {
        QDir(_dir.path()).removeRecursively();
        QDir().mkpath(_dir.path());
        writeFile(c.file);
        StorageDataSourceImpl store(_dir.path());
        c.use(store);
        EXPECT_EQ(siblings().filter("preferences.json.unreadable-").size(), c.movedAside ? 1 : 0) << c.name;
    }
}

TEST_F(StorageTest, EmptyOrNonObjectFilesGiveAnEmptyStore) {
    const QByteArray contents[] = {"", "  \n", "[1,2]", "42", "null"};
    for (const auto& content : contents) {
        // A file that is not an object is moved aside: each case in a fresh folder.
        QDir(_dir.path()).removeRecursively();
        QDir().mkpath(_dir.path());
        writeFile(content);
        StorageDataSourceImpl store(_dir.path());
        EXPECT_FALSE(runTask(store.getString("x"))) << content.toStdString();
        EXPECT_EQ(siblings().size(), 1) << content.toStdString();
    }
}

// Valid JSON that is not an object is not ours to drop: it is kept aside
// unchanged, logged, and the first write starts a new file.
TEST_F(StorageTest, NonObjectJsonIsMovedAsideAndLogged) {
    const QByteArray contents[] = {"[1,2]", "42", "null", "\"tovra.tv-token\"", "[{\"tovra.tv-token\":\"t\"}]"};
    int round = 0;
    for (const auto& content : contents) {
        ++round;
        _warnings.clear();
        writeFile(content);
        StorageDataSourceImpl store(_dir.path());
        EXPECT_FALSE(runTask(store.getString("tv-token"))) << content.toStdString();
        // Every earlier case's file is still there too, even when moved in the same millisecond.
        const QStringList aside = siblings().filter("preferences.json.unreadable-");
        ASSERT_EQ(aside.size(), round) << content.toStdString();
        ASSERT_EQ(_warnings.size(), 1u) << content.toStdString();
        EXPECT_NE(_warnings[0].find("not an object"), std::string::npos) << _warnings[0];
        QByteArray kept;
        for (const auto& name : aside) {
            QFile file(_dir.path() + "/" + name);
            if (file.open(QIODevice::ReadOnly) && file.readAll() == content) kept = content;
        }
        EXPECT_EQ(kept, content);
        runTask(store.setString("a", "b"));
        EXPECT_EQ(fileJson(), (Json{{key("a"), "b"}})) << content.toStdString();
        QFile::remove(path());
    }
}

// A file that exists but cannot be read now (a lock, permissions): every
// operation fails and logs why, nothing is moved or written over, and a later
// operation opens it once it can be read.
TEST_F(StorageTest, FileThatCannotBeReadNowIsKeptAndTriedAgain) {
    const QByteArray stored = QByteArray::fromStdString(Json{{key("tv-token"), "token-1"}}.dump());
    struct Case {
        const char* name;
        std::function<bool()> block;  // false: cannot be shown here
        std::function<void()> unblock;
    };
    const Case cases[] = {
        {"not a readable file",
         [&] {
             QFile::rename(path(), path() + ".real");
             return QDir().mkpath(path());
         },
         [&] {
             QDir(path()).removeRecursively();
             QFile::rename(path() + ".real", path());
         }},
#ifdef __unix__
        {"no permission",
         [&] { return ::geteuid() != 0 && QFile::setPermissions(path(), QFileDevice::WriteOwner); },
         [&] { QFile::setPermissions(path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner); }},
#endif
    };
    for (const auto& c : cases) {
        _warnings.clear();
        writeFile(stored);
        if (!c.block()) {
            c.unblock();
            continue;
        }
        StorageDataSourceImpl store(_dir.path());
        EXPECT_THROW(runTask(store.getString("tv-token")), StoreReadError) << c.name;
        EXPECT_THROW(runTask(store.setString("tv-token", "other")), StoreReadError) << c.name;
        EXPECT_THROW(runTask(store.remove("tv-token")), StoreReadError) << c.name;
        EXPECT_EQ(_warnings.size(), 3u) << c.name;
        for (const auto& warning : _warnings) EXPECT_NE(warning.find("cannot read"), std::string::npos) << warning;
        EXPECT_TRUE(siblings().filter("unreadable").isEmpty()) << c.name;
        c.unblock();
        EXPECT_EQ(readFile(), stored) << c.name;
        EXPECT_EQ(runTask(store.getString("tv-token")), "token-1") << c.name;
        runTask(store.setString("a", "b"));
        EXPECT_EQ(fileJson().value(key("tv-token"), ""), "token-1") << c.name;
        QFile::remove(path());
    }
}

TEST_F(StorageTest, NoFolderIsAnErrorNotTheRootFolder) {
    StorageDataSourceImpl store(QString(""));
    EXPECT_THROW(runTask(store.getString("x")), StoreOpenError);
}

#ifdef __unix__
mode_t fileMode(const QString& path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 0777) : 0;
}

TEST_F(StorageTest, FileIsReadableByTheOwnerOnly) {
    writeFile(R"({"x":1})");
    ASSERT_TRUE(QFile::setPermissions(path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ReadGroup | QFileDevice::ReadOther));
    StorageDataSourceImpl store(_dir.path());
    runTask(store.setString("tv-token", "secret"));
    EXPECT_EQ(fileMode(path()), 0600u);
    QTemporaryDir fresh;
    StorageDataSourceImpl created(fresh.path() + "/sub");
    runTask(created.setBool("b", true));
    EXPECT_EQ(fileMode(created.filePath()), 0600u);
}

TEST_F(StorageTest, FailedWriteKeepsTheOldFileAndDoesNotThrow) {
    StorageDataSourceImpl store(_dir.path());
    runTask(store.setString("keep", "old"));
    const QByteArray before = readFile();
    {
        // As if the disk were full: every write past a few bytes fails.
        struct rlimit saved {};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        auto* previous = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit tiny = saved;
        tiny.rlim_cur = 8;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
        EXPECT_NO_THROW(runTask(store.setString("new", std::string(4096, 'n'))));
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previous);
    }
    EXPECT_EQ(readFile(), before);
    ASSERT_FALSE(_warnings.empty());
    EXPECT_NE(_warnings.back().find("Store write failed"), std::string::npos);
    // The value stays in memory for the rest of the process.
    EXPECT_EQ(runTask(store.getString("new")), std::string(4096, 'n'));
}

// Makes a folder read-only for this process, also when it runs as root
// (whom permission bits do not bind): then the folder is made immutable.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(QString path) : _path(std::move(path)) {
        if (::geteuid() == 0) {
            _immutable = QProcess::execute("chattr", {"+i", _path}) == 0;
            _ok = _immutable;
        } else {
            _ok = QFile::setPermissions(_path, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        }
    }
    ~ReadOnlyFolder() {
        if (_immutable) QProcess::execute("chattr", {"-i", _path});
        QFile::setPermissions(_path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    bool ok() const { return _ok; }

private:
    QString _path;
    bool _immutable = false;
    bool _ok = false;
};

TEST_F(StorageTest, ReadOnlyFolderKeepsTheOldFile) {
    StorageDataSourceImpl store(_dir.path());
    runTask(store.setString("keep", "old"));
    const QByteArray before = readFile();
    {
        ReadOnlyFolder readOnly(_dir.path());
        if (!readOnly.ok()) GTEST_SKIP() << "cannot make a read-only folder here";
        EXPECT_NO_THROW(runTask(store.setString("keep", "new")));
    }
    EXPECT_EQ(readFile(), before);
    ASSERT_FALSE(_warnings.empty());
    EXPECT_NE(_warnings.back().find("Store write failed"), std::string::npos);
    // The change lives on in memory and reaches the file with the next write.
    EXPECT_EQ(runTask(store.getString("keep")), "new");
    runTask(store.setString("other", "x"));
    EXPECT_EQ(fileJson().value(key("keep"), ""), "new");
}
#endif

TEST_F(StorageTest, KilledWriterNeverLeavesAStoreThatLosesEarlierKeys) {
    for (int round = 0; round < 5; ++round) {
        QProcess writer;
        writer.start(TOVRA_STORE_WRITER, {_dir.path()});
        ASSERT_TRUE(writer.waitForStarted());
        QByteArray output;
        ASSERT_TRUE(test::runLoopUntil(
            [&] {
                output += writer.readAllStandardOutput();
                return output.contains("ready") || writer.state() == QProcess::NotRunning;
            },
            std::chrono::seconds(10)));
        ASSERT_EQ(writer.state(), QProcess::Running);
        test::runLoopFor(std::chrono::milliseconds(5 + round * 7));
        writer.kill();
        ASSERT_TRUE(writer.waitForFinished());

        _warnings.clear();
        StorageDataSourceImpl store(_dir.path());
        for (int i = 0; i < 10; ++i)
            EXPECT_EQ(runTask(store.getString("base-" + std::to_string(i))), "value-" + std::to_string(i))
                << "round " << round;
        EXPECT_TRUE(_warnings.empty()) << "round " << round << ": " << _warnings.front();
    }
}

}  // namespace
}  // namespace tovra
