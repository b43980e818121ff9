/*
 * Tests a preferences store kept as one JSON file, using real files in a temporary folder and a
 * real event loop. The usual path is to put raw bytes in place, construct a StorageDataSourceImpl
 * on the folder, drive its tasks with runTask, then compare the result, the file on disk and the
 * logged warnings. The folder and _warnings are shared by the rows of a table inside one test, so
 * loops reset them or count what earlier rows left. Other tests make saves fail through scoped
 * guards, kill a writing process, or start operations before the loop runs to pin their order
 * against the load. A guard has to end before its folder is written again or deleted.
 */
#include "store_file_fixture.h"

#include "tovra_vpn/core/utils/app_logger.h"
#include "tovra_vpn/data/datasources/local/preferences_store.h"
#include "tovra_vpn/data/datasources/local/storage_data_source_impl.h"
#include "tovra_vpn/data/datasources/local/storage_type_error.h"
#include "tovra_vpn/data/datasources/local/store_open_error.h"
#include "tovra_vpn/data/datasources/local/store_read_error.h"
#include "tovra_vpn/data/datasources/local/store_write_error.h"
#include "tovra_vpn/testing/blocked_folder.h"
#include "support/run_task.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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

// Gives the name an entry has inside the file, so key("flag") is "tovra.flag". Store calls take
// the bare name, while checks on the file's JSON need this one.
std::string key(const std::string& name) { return std::string(PreferencesStore::kKeyPrefix) + name; }

// Adds raw access to the store's folder, so that a test can plant contents the store itself would
// not write and see which files it leaves behind.
class StorageTest : public test::StoreFileTest {
protected:
    // Replaces the whole file. The QFile closes on return, so a store constructed afterwards sees
    // all the bytes. A failed ASSERT here leaves this helper but not the calling test, which then
    // goes on with a failure recorded.
    void writeFile(const QByteArray& content) const {
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    // Lists the file names in the folder, hidden ones included and subfolders left out. The
    // store's own file is in the list when it exists, so callers filter or remove it before
    // counting others.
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
    // A null JSON value stands for an empty optional in the table below; result in the loop starts
    // as the same null.
    const Json nothing;
    // The bool and list readers write back what they understood: " TRUE " reads as true and the
    // entry becomes the boolean true, while "yes" gives nothing and stays. The string, JSON and
    // int readers leave the entry alone, so 42 reads as "42" but is still the number 42
    // afterwards. Loose list text splits at commas and newlines with blanks trimmed and empty
    // parts dropped: "a, b,,c\nd" gives four items. 9007199254740993 is 2^53 + 1, which a double
    // cannot hold, so it shows that integers keep their exact value.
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
        // Braced pairs that each begin with a string become a JSON object, here with the tested
        // entry and one without the prefix. The second must survive whatever the reader writes
        // back.
        writeFile(QByteArray::fromStdString(Json{{key("k"), c.raw}, {"foreign", 1}}.dump()));
        StorageDataSourceImpl store(_dir.path());
        // Stays null unless the reader gives a value, so a row expecting nothing also fails when a
        // reader returns false or an empty list instead of an empty optional.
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
            // The explicit Json turns the returned list into one JSON array, which can then be
            // compared with the row's result.
            if (auto v = runTask(store.getJsonList("k"))) result = Json(*v);
            break;
        case getInt:
            if (auto v = runTask(store.getInt("k"))) result = *v;
            break;
        }
        EXPECT_EQ(result, c.result) << c.name;
        // The store is still alive here, so a write-back has to be on disk by the time the
        // reader's task is done, not at destruction.
        const Json after = fileJson();
        EXPECT_EQ(after.value(key("k"), Json()), c.storedAfter) << c.name;
        EXPECT_EQ(after.value("foreign", Json()), 1) << c.name;
    }
}

TEST_F(StorageTest, GetIntOnOtherTypesThrows) {
    // Unlike the bool reader, getInt converts nothing: even the text "12" is an error, not 12. The
    // last value is 2^64 - 1, which does not fit a signed 64-bit integer and must throw, not wrap
    // to -1.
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
    // Removing a key that is not there changes nothing, so it must not create the file either; the
    // check below relies on no earlier write in this test.
    runTask(store.remove("x"));
    EXPECT_FALSE(QFile::exists(path()));
}

TEST_F(StorageTest, RoundTripThroughANewInstance) {
    {
        // This instance ends with the block, so the values checked below can come from nowhere but
        // the file.
        StorageDataSourceImpl store(_dir.path());
        runTask(store.setString("s", "текст"));
        runTask(store.setBool("b", true));
        runTask(store.setInt("i", -42));
        runTask(store.setStringList("l", {"a", "b"}));
        // "z" comes before "a" on purpose: the text read back further down must keep the order in
        // which the members were given.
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
    // JSON values are stored as their compact text, which is why getString can read them; a stored
    // JSON array would give nothing here, as the "string list" row above shows.
    EXPECT_EQ(runTask(store.getString("j")), R"({"z":1,"a":[true]})");
    EXPECT_EQ(runTask(store.getString("jl")), R"([{"id":"1"},{"id":"2"}])");
    EXPECT_FALSE(runTask(store.getString("gone")));
    // Keys are exact.
    EXPECT_FALSE(runTask(store.getString("S")));
    // Looks at the raw file to show that the prefix is really part of the stored name and that no
    // bare "s" was written beside it.
    const Json file = fileJson();
    EXPECT_TRUE(file.contains(key("s")));
    EXPECT_FALSE(file.contains("s"));
}

TEST_F(StorageTest, EntriesWithoutThePrefixAreNotOursButKept) {
    // The first entry has exactly the bare name that is asked for. It must neither be returned by
    // getString("s") nor be overwritten by setString("s"), which works on the prefixed entry.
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
    // The text breaks off in the middle of a value, as in {"tovra.tv-token":"tok, so it is not
    // valid JSON although the key is legible. No part of the value may be returned.
    const QByteArray torn = QByteArray("{\"") + QByteArray::fromStdString(key("tv-token")) + "\":\"tok";
    writeFile(torn);
    StorageDataSourceImpl store(_dir.path());
    EXPECT_FALSE(runTask(store.getString("tv-token")));
    QStringList aside = siblings();
    // fromUtf8 gets a bare pointer and reads up to a zero byte, so kFileName has to view
    // zero-terminated text, as a string literal is.
    aside.removeAll(QString::fromUtf8(PreferencesStore::kFileName.data()));
    ASSERT_EQ(aside.size(), 1) << aside.join(",").toStdString();
    EXPECT_TRUE(aside[0].startsWith("preferences.json.unreadable-"));
    QFile kept(_dir.path() + "/" + aside[0]);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    // The moved file must hold the same bytes, so that what could not be parsed is still there to
    // be recovered.
    EXPECT_EQ(kept.readAll(), torn);
    EXPECT_EQ(_warnings.size(), 1u);
    // A store that has moved its file aside must still take changes, and the first one creates a
    // new file under the usual name.
    runTask(store.setString("a", "b"));
    EXPECT_EQ(fileJson().value(key("a"), ""), "b");
}

TEST_F(StorageTest, DeeplyNestedJsonIsRefusedNotRecursedInto) {
    // One hundred thousand levels, all properly closed, so the text is well formed and is refused
    // for its depth alone. Code that recursed once per level could run out of stack on it.
    const QByteArray deep = QByteArray(100000, '[') + QByteArray(100000, ']');
    struct Case {
        const char* name;
        QByteArray file;
        std::function<void(StorageDataSourceImpl&)> use;
        bool movedAside;
    };
    // Depth in the file itself makes the whole file unreadable and moves it aside, even when the
    // entry is not one of ours. Depth inside a stored text is that value's matter: the file stays
    // and the JSON readers give nothing.
    const Case cases[] = {
        {"foreign entry", "{\"other\":" + deep + "}",
         [](StorageDataSourceImpl& store) { runTask(store.setString("a", "b")); }, true},
        {"our entry", "{\"" + QByteArray::fromStdString(key("k")) + "\":" + deep + "}",
         [](StorageDataSourceImpl& store) { EXPECT_FALSE(runTask(store.getString("k"))); }, true},
        {"stored text", QByteArray::fromStdString(Json{{key("k"), deep.toStdString()}}.dump()),
         [](StorageDataSourceImpl& store) {
             EXPECT_FALSE(runTask(store.getJson("k")));
             EXPECT_FALSE(runTask(store.getJsonList("k")));
             // The text is too deep to be taken as a JSON list and has no comma or newline to
             // split at, so it comes back as a single item. This reader goes last because it may
             // rewrite the entry as a list, and the JSON readers above need the text.
             EXPECT_EQ(runTask(store.getStringList("k"))->size(), 1u);
         },
         false},
    };
    for (const auto& c : cases) {
        // Removes the folder with any file an earlier row had moved aside, then makes it again at
        // the same path, so the count below is about this row alone.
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
        // Just one file may remain, be it the original left in place or the one moved aside: a
        // read must not start a new file next to it.
        EXPECT_EQ(siblings().size(), 1) << content.toStdString();
    }
}

// Valid JSON that is not an object is not ours to drop: it is kept aside
// unchanged, logged, and the first write starts a new file.
TEST_F(StorageTest, NonObjectJsonIsMovedAsideAndLogged) {
    // The last two mention the token's key, once as a bare string and once in an object inside an
    // array. Neither is an entry of the store, so the lookup must find nothing.
    const QByteArray contents[] = {"[1,2]", "42", "null", "\"tovra.tv-token\"", "[{\"tovra.tv-token\":\"t\"}]"};
    // Counts the cases so far, which is also the number of moved files expected, since the folder
    // is not cleared between them.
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
        // The names do not tell which file belongs to this case, so it is found by content. An
        // empty kept after the loop means that no moved file has these bytes.
        QByteArray kept;
        for (const auto& name : aside) {
            QFile file(_dir.path() + "/" + name);
            if (file.open(QIODevice::ReadOnly) && file.readAll() == content) kept = content;
        }
        EXPECT_EQ(kept, content);
        runTask(store.setString("a", "b"));
        // Compares the whole file: after the move, the new one must hold the written entry and
        // nothing taken over from the old contents.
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
             // Puts a folder where the file was. The path then exists but cannot be opened for
             // reading, which differs from a missing file, and the real one waits under another
             // name.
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
    // The permission row reports false for root, whom permission bits do not stop from reading;
    // such a row is undone and passed over.
    for (const auto& c : cases) {
        _warnings.clear();
        writeFile(stored);
        if (!c.block()) {
            // Blocking may have got halfway, with the file renamed but no folder made, so it is
            // undone here as well before the next row writes the file.
            c.unblock();
            continue;
        }
        StorageDataSourceImpl store(_dir.path());
        // The two changes must fail like the read. Accepting them without knowing the contents
        // would end in a file that lacks the stored token.
        EXPECT_THROW(runTask(store.getString("tv-token")), StoreReadError) << c.name;
        EXPECT_THROW(runTask(store.setString("tv-token", "other")), StoreReadError) << c.name;
        EXPECT_THROW(runTask(store.remove("tv-token")), StoreReadError) << c.name;
        // One warning for each of the three operations: a failed load is not remembered, so each
        // attempt tries again and logs again.
        EXPECT_EQ(_warnings.size(), 3u) << c.name;
        for (const auto& warning : _warnings) EXPECT_NE(warning.find("cannot read"), std::string::npos) << warning;
        EXPECT_TRUE(siblings().filter("unreadable").isEmpty()) << c.name;
        c.unblock();
        EXPECT_EQ(readFile(), stored) << c.name;
        // The same instance is used, not a new one, to show that the store recovers once the file
        // can be read.
        EXPECT_EQ(runTask(store.getString("tv-token")), "token-1") << c.name;
        runTask(store.setString("a", "b"));
        // The write after the recovery must build on the loaded contents and so keep the token.
        EXPECT_EQ(fileJson().value(key("tv-token"), ""), "token-1") << c.name;
        QFile::remove(path());
    }
}

TEST_F(StorageTest, NoFolderIsAnErrorNotTheRootFolder) {
    // An empty folder joined to the file name with a slash would be a path in the root folder, so
    // it has to be refused when the store is opened.
    StorageDataSourceImpl store(QString(""));
    EXPECT_THROW(runTask(store.getString("x")), StoreOpenError);
}

#ifdef __unix__
// Gives just the permission bits, without the file type. A failed stat gives 0, which matches no
// mode expected below, so a missing file fails the check.
mode_t fileMode(const QString& path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 0777) : 0;
}

TEST_F(StorageTest, FileIsReadableByTheOwnerOnly) {
    // Starts from a file that group and others may read, to show that a write narrows the mode of
    // an existing file and does not merely choose one for new files.
    writeFile(R"({"x":1})");
    ASSERT_TRUE(QFile::setPermissions(path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ReadGroup | QFileDevice::ReadOther));
    StorageDataSourceImpl store(_dir.path());
    runTask(store.setString("tv-token", "secret"));
    EXPECT_EQ(fileMode(path()), 0600u);
    QTemporaryDir fresh;
    // The subfolder does not exist yet, so the store has to create it, and the new file must get
    // the narrow mode too.
    StorageDataSourceImpl created(fresh.path() + "/sub");
    runTask(created.setBool("b", true));
    EXPECT_EQ(fileMode(created.filePath()), 0600u);
}

// Makes a folder read-only for this process, also when it runs as root
// (whom permission bits do not bind): then the folder is made immutable.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(QString path) : _path(std::move(path)) {
        if (::geteuid() == 0) {
            // execute gives 0 only when the program was found, ran and succeeded. With no chattr,
            // or a file system without this flag, ok() is false and the caller skips its row.
            _immutable = QProcess::execute("chattr", {"+i", _path}) == 0;
            _ok = _immutable;
        } else {
            // Read and execute stay, so files inside can still be listed and opened, but no name
            // can be created, renamed or removed.
            _ok = QFile::setPermissions(_path, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        }
    }
    // The immutable flag goes first because an immutable folder refuses a change of permissions.
    // Write permission must be back before the temporary folder is deleted, or its contents could
    // not be removed.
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

// New names may be made in the folder, but none removed or replaced: the
// save's copy is written and its final rename over the file is refused.
class AppendOnlyFolder {
public:
    // Setting the flag needs rights that an ordinary user normally lacks, so ok() must be checked
    // before relying on the block.
    explicit AppendOnlyFolder(QString path) : _path(std::move(path)) {
        _ok = QProcess::execute("chattr", {"+a", _path}) == 0;
    }
    ~AppendOnlyFolder() {
        if (_ok) QProcess::execute("chattr", {"-a", _path});
    }
    bool ok() const { return _ok; }

private:
    QString _path;
    bool _ok = false;
};

// As if the disk were full: every write past a few bytes fails.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        _ok = ::getrlimit(RLIMIT_FSIZE, &_saved) == 0;
        if (!_ok) return;
        // Going over the limit raises SIGXFSZ, which ends the process by default. While it is
        // ignored, the write returns an error instead, and that error is what the store has to
        // handle.
        _previous = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit tiny = _saved;
        // Lowers the soft limit and keeps the hard one, because a process without special rights
        // may raise its soft limit again only up to the hard one.
        tiny.rlim_cur = bytes;
        _ok = ::setrlimit(RLIMIT_FSIZE, &tiny) == 0;
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &_saved);
        // Comes after the limit is restored, so that no write in between can meet the low limit
        // with the default action back in force.
        std::signal(SIGXFSZ, _previous);
    }
    bool ok() const { return _ok; }

private:
    struct rlimit _saved {};
    void (*_previous)(int) = SIG_DFL;
    bool _ok = false;
};

// A change the file cannot take fails, and the store goes on showing what
// the file holds, now and after a restart; the file keeps every entry.
TEST_F(StorageTest, AChangeTheFileCannotTakeFailsAndTheStoreShowsTheFile) {
    struct Case {
        const char* name;
        // Returns the guard that keeps the block in place. The ok argument tells whether it took
        // hold, as some rows need rights or tools that may be lacking.
        std::function<std::shared_ptr<void>(const QString& folder, bool& ok)> block;
        // The save's copy was made and only its final rename was refused.
        bool atTheRename;
    };
    // Lets guards of unrelated types share one return type: shared_ptr<void> remembers how to
    // delete the concrete type it was built from, so the right destructor lifts the block.
    const auto scoped = [](auto* guard, bool& ok) {
        ok = guard->ok();
        return std::shared_ptr<void>(guard);
    };
    const Case cases[] = {
        {"the folder is a plain file now",
         [&](const QString& folder, bool& ok) { return scoped(new test::BlockedFolder(folder), ok); }, false},
        {"the disk takes nothing more", [&](const QString&, bool& ok) { return scoped(new FileSizeLimit(8), ok); },
         false},
        {"the folder is read-only",
         [&](const QString& folder, bool& ok) { return scoped(new ReadOnlyFolder(folder), ok); }, false},
        {"the final rename is refused",
         [&](const QString& folder, bool& ok) { return scoped(new AppendOnlyFolder(folder), ok); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row has its own folder, declared before the store and the guard, so it is destroyed
        // after both and can be deleted with the block already gone.
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString file = dir.filePath(QString::fromUtf8(PreferencesStore::kFileName.data()));
        const auto fileBytes = [&] {
            QFile f(file);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };
        StorageDataSourceImpl store(dir.path());
        runTask(store.setString("keep", "old"));
        runTask(store.setString("tv-token", "token"));
        const QByteArray before = fileBytes();
        _warnings.clear();
        {
            // The inner scope ends the block. The same store lives on past it, which lets the last
            // part show that it can write again.
            bool ok = false;
            const auto block = c.block(dir.path(), ok);
            if (!ok) {
                std::printf("[ SKIPPED ROW ] %s: cannot be set up here\n", c.name);
                // Leaves the scope as well, so a guard that only partly took hold is still
                // destroyed.
                continue;
            }
            // An overwrite, a removal and an addition are tried in turn, since each would have to
            // be undone differently in what the store shows.
            EXPECT_THROW(runTask(store.setString("keep", std::string(4096, 'n'))), StoreWriteError);
            EXPECT_THROW(runTask(store.remove("tv-token")), StoreWriteError);
            EXPECT_THROW(runTask(store.setInt("added", 1)), StoreWriteError);
            // Read while the block is still on: the failed changes must not show, so "keep" is
            // neither the long text nor missing, and "added" does not exist.
            EXPECT_EQ(runTask(store.getString("keep")), "old");
            EXPECT_EQ(runTask(store.getString("tv-token")), "token");
            EXPECT_EQ(runTask(store.getInt("added")), std::nullopt);
            if (c.atTheRename) {
                // An append-only folder also refuses to delete the copy, so a leftover name proves
                // that the save got as far as its rename. An empty list would mean that the row
                // tested an earlier failure.
                QStringList leftovers = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
                leftovers.removeAll(QString::fromUtf8(PreferencesStore::kFileName.data()));
                EXPECT_FALSE(leftovers.isEmpty()) << "the failure came before the rename";
            }
        }
        ASSERT_FALSE(_warnings.empty());
        EXPECT_NE(_warnings.front().find("Store write failed"), std::string::npos) << _warnings.front();
        EXPECT_EQ(fileBytes(), before);

        StorageDataSourceImpl restarted(dir.path());
        EXPECT_EQ(runTask(restarted.getString("keep")), "old");
        // The read above has finished opening the second store, which clears away any copy left by
        // the refused rename, so the store's file is the only one remaining.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                  QStringList{QString::fromUtf8(PreferencesStore::kFileName.data())});
        EXPECT_EQ(runTask(restarted.getString("tv-token")), "token");
        EXPECT_EQ(runTask(restarted.getInt("added")), std::nullopt);
        // The next change writes itself and nothing that failed before.
        runTask(store.setString("other", "x"));
        // ordered_json compares objects in member order, so the entries are added in the order in
        // which the store wrote them.
        Json expected = Json::object();
        expected[key("keep")] = "old";
        expected[key("tv-token")] = "token";
        expected[key("other")] = "x";
        // With exceptions off, text that does not parse gives a discarded value that equals
        // nothing, so the check fails without throwing.
        EXPECT_EQ(Json::parse(fileBytes().toStdString(), nullptr, false), expected);
    }
}

// A tolerant reader whose write-back fails still gives what it read.
TEST_F(StorageTest, AReaderWhoseWriteBackFailsStillGivesItsValue) {
    writeFile(R"({"tovra.flag":" TRUE ","tovra.list":"a, b"})");
    StorageDataSourceImpl store(_dir.path());
    (void)runTask(store.getString("flag"));
    // The getString above has completed the load, so the readers below need the folder for their
    // write-back alone. It also left " TRUE " as text, so there is still something to convert.
    test::BlockedFolder blocked(_dir.path());
    ASSERT_TRUE(blocked.ok());
    EXPECT_EQ(runTask(store.getBool("flag")), true);
    EXPECT_EQ(runTask(store.getStringList("list")), (std::vector<std::string>{"a", "b"}));
    // The folder must be back before the file can be read. Both entries are then still the
    // original texts, as neither conversion was saved.
    blocked.lift();
    EXPECT_EQ(fileJson(), (Json{{key("flag"), " TRUE "}, {key("list"), "a, b"}}));
}
#endif

TEST_F(StorageTest, KilledWriterNeverLeavesAStoreThatLosesEarlierKeys) {
    // The folder is not cleared between rounds, so each writer starts from what the killed one
    // before it left. The kill comes 5, 12, 19, 26 and 33 ms after "ready", to strike at different
    // points of the writer's work.
    for (int round = 0; round < 5; ++round) {
        QProcess writer;
        writer.start(TOVRA_STORE_WRITER, {_dir.path()});
        ASSERT_TRUE(writer.waitForStarted());
        QByteArray output;
        // Output is gathered over several reads, since "ready" may arrive in pieces. The wait also
        // ends when the writer exits early, and the check that follows then reports it.
        ASSERT_TRUE(test::runLoopUntil(
            [&] {
                output += writer.readAllStandardOutput();
                return output.contains("ready") || writer.state() == QProcess::NotRunning;
            },
            std::chrono::seconds(10)));
        ASSERT_EQ(writer.state(), QProcess::Running);
        test::runLoopFor(std::chrono::milliseconds(5 + round * 7));
        // On Unix this is SIGKILL, which the writer cannot catch, so it has no chance to finish a
        // save or clean up.
        writer.kill();
        ASSERT_TRUE(writer.waitForFinished());

        _warnings.clear();
        StorageDataSourceImpl store(_dir.path());
        for (int i = 0; i < 10; ++i)
            EXPECT_EQ(runTask(store.getString("base-" + std::to_string(i))), "value-" + std::to_string(i))
                << "round " << round;
        // A copy the killed save left behind is gone once the store is open.
        EXPECT_EQ(siblings(), QStringList{QString::fromUtf8(PreferencesStore::kFileName.data())}) << "round " << round;
        // The message is built only when the check fails, that is when there is a warning, so
        // front() is not called on an empty list.
        EXPECT_TRUE(_warnings.empty()) << "round " << round << ": " << _warnings.front();
    }
}

// A save killed before its final rename leaves its copy (which may hold a
// token signed out since) beside the file; opening the store removes such
// copies and nothing else.
TEST_F(StorageTest, LeftoversOfAnInterruptedSaveGoWhenTheStoreOpens) {
    writeFile(R"({"tovra.tv-token":"current"})");
    struct Case {
        const char* name;
        bool removed;
    };
    // A leftover is the store's file name, a dot and exactly six letters or digits. Five or seven
    // characters, or a dash among them, do not match, so Ab3xY, Ab3xYz1 and Ab-xYz stay, as do
    // files set aside as unreadable.
    const Case cases[] = {
        {"preferences.json.Ab3xYz", true},
        {"preferences.json.KNDGWZ", true},
        {"preferences.json.000000", true},
        {"preferences.json.Ab3xY", false},
        {"preferences.json.Ab3xYz1", false},
        {"preferences.json.Ab-xYz", false},
        {"preferences.json.unreadable-1700000000000", false},
        {"other.json.Ab3xYz", false},
        {"app.log", false},
    };
    for (const Case& c : cases) {
        QFile planted(_dir.filePath(c.name));
        ASSERT_TRUE(planted.open(QIODevice::WriteOnly)) << c.name;
        planted.write(R"({"tovra.tv-token":"signed out long ago"})");
    }
    StorageDataSourceImpl store(_dir.path());
    // The read completes the opening, after which the copies must be gone. It also shows that the
    // token comes from the store's file and not from one of the planted ones.
    EXPECT_EQ(runTask(store.getString("tv-token")), "current");
    for (const Case& c : cases)
        EXPECT_EQ(QFileInfo::exists(_dir.filePath(c.name)), !c.removed) << c.name;
    EXPECT_EQ(fileJson(), (Json{{key("tv-token"), "current"}}));
}

// The file is read and parsed off the loop: what is asked before the load
// has been taken in waits for it, in the order asked. The load is taken in on
// the loop only, so everything asked here, before the loop runs, is asked
// before it ends.
TEST_F(StorageTest, WhatIsAskedWhileTheFileLoadsSeesTheFileAndLandsAfterIt) {
    // One hundred characters past kPackFrom, so a value above that length is also checked to come
    // back whole from a read that waits for the load.
    const std::string longText(PreferencesStore::kPackFrom + 100, 'x');
    writeFile(QByteArray::fromStdString(
        Json{{key("a"), "file-a"}, {key("b"), "file-b"}, {key("long"), longText}, {"foreign", 1}}.dump()));
    StorageDataSourceImpl store(_dir.path());
    // A revision is available at once, before the load has landed, for a key that no pending
    // change touches.
    const auto openRevision = store.revision("long");
    ASSERT_TRUE(openRevision);
    // The tasks start when called and are kept without being awaited, so the calls queue up in
    // this order while the loop stands still. Awaiting any of them here would let the load land
    // and spoil the test.
    auto readBefore = store.getString("a");
    auto change = store.setString("a", "mine");
    auto readAfter = store.getString("a");
    auto removal = store.remove("b");
    auto readRemoved = store.getString("b");
    auto readLong = store.getString("long");
    auto added = store.setInt("n", 7);
    auto readAdded = store.getInt("n");
    // A key changed before the load lands has no revision to give yet.
    EXPECT_FALSE(store.revision("a"));
    EXPECT_FALSE(readBefore.isReady());
    EXPECT_FALSE(readAfter.isReady());

    // Each read reflects the changes asked before it and none asked after: the first "a" is still
    // the file's although setString was called before the loop ran, and the second is the new
    // value.
    EXPECT_EQ(runTask(std::move(readBefore)), "file-a");
    EXPECT_EQ(runTask(std::move(readAfter)), "mine");
    EXPECT_FALSE(runTask(std::move(readRemoved)));
    EXPECT_EQ(runTask(std::move(readLong)), longText);
    EXPECT_EQ(runTask(std::move(readAdded)), 7);
    runTask(std::move(change));
    runTask(std::move(removal));
    runTask(std::move(added));
    // The revision given while loading is the loaded value's: a reader that
    // read it then need not read the value again.
    EXPECT_EQ(store.revision("long"), openRevision);
    ASSERT_TRUE(store.revision("a"));
    EXPECT_NE(store.revision("a"), openRevision);
    // The changes were merged into the loaded contents, not written over them: "b" is gone, "n" is
    // added, and the long and foreign entries are still there.
    EXPECT_EQ(fileJson(), (Json{{key("a"), "mine"}, {key("long"), longText}, {"foreign", 1}, {key("n"), 7}}));
    EXPECT_TRUE(_warnings.empty());
}

// A reader that the landed load resumes still gets the loaded values'
// revisions while the other waiters have their turn: with none, the keys
// repository kept a copy of the whole key list it read then, to compare.
TEST_F(StorageTest, AReaderTheLoadResumesGetsTheLoadedRevisions) {
    writeFile(QByteArray::fromStdString(Json{{key("a"), "file-a"}, {key("long"), "file-long"}}.dump()));
    StorageDataSourceImpl store(_dir.path());
    const auto openRevision = store.revision("long");
    ASSERT_TRUE(openRevision);
    // The store comes in as a parameter, which is copied into the coroutine's frame. A capture
    // would live in the lambda object instead and would have to outlive the suspended task.
    const auto reader = [](StorageDataSourceImpl* s) -> QCoro::Task<std::optional<std::uint64_t>> {
        co_await s->getString("a");
        co_return s->revision("long");
    };
    auto read = reader(&store);
    // Queued behind the reader, so there is still a waiter to be served when the reader resumes
    // and asks for the revision.
    auto change = store.setString("a", "mine");
    EXPECT_EQ(runTask(std::move(read)), openRevision);
    runTask(std::move(change));
    EXPECT_EQ(store.revision("long"), openRevision);
}

// A change asked before the load ends is not lost when the store goes first:
// the load is taken in, the change made and written.
TEST_F(StorageTest, AChangeAskedWhileTheFileLoadsIsWrittenEvenWhenTheStoreGoesFirst) {
    writeFile(QByteArray::fromStdString(Json{{key("kept"), "file"}}.dump()));
    // Held outside the block so that the task outlives the store it was asked of.
    std::optional<QCoro::Task<void>> change;
    {
        StorageDataSourceImpl store(_dir.path());
        change.emplace(store.setString("new", "value"));
    }
    // Checked before the loop has run at all, so the store's destruction itself must have taken in
    // the load and written the change. The entry already in the file has to survive that.
    EXPECT_EQ(fileJson(), (Json{{key("kept"), "file"}, {key("new"), "value"}}));
    // The task must still complete without an error although its store is gone.
    runTask(std::move(*change));
}

// The last user of the store may let go of it as soon as its first read is
// back, while the finished load is still resuming the others that wait for
// it: they still have their turn, in the order asked, with one asked during
// that turn behind them, and their changes reach the file.
TEST_F(StorageTest, TheStoreMayGoWhileTheFinishedLoadResumesThoseWaitingForIt) {
    writeFile(QByteArray::fromStdString(
        Json{{key("a"), "file-a"}, {key("b"), "file-b"}, {key("flag"), " TRUE "}}.dump()));
    auto store = std::make_shared<StorageDataSourceImpl>(_dir.path());
    std::vector<std::string> seen;
    // Takes its share of the store by value, so the coroutine's frame keeps the store alive until
    // the reset inside. It captures nothing, as the lambda object plays no part once the coroutine
    // has started.
    const auto lastUser = [](std::shared_ptr<StorageDataSourceImpl> owner,
                             std::vector<std::string>* seen) -> QCoro::Task<void> {
        const std::optional<std::string> a = co_await owner->getString("a");
        seen->push_back("a=" + a.value_or("none"));
        // Asked while the load is still resuming its waiters, so it has to line up behind the
        // change to "b" that was already waiting, and must see "mine", not "file-b".
        auto later = owner->getString("b");
        // Drops the last reference, since the test gave up its own before running the loop. The
        // store is let go in the middle of resuming its waiters, with the later read still
        // pending.
        owner.reset();
        const std::optional<std::string> b = co_await std::move(later);
        seen->push_back("later b=" + b.value_or("none"));
    };
    auto first = lastUser(store, &seen);
    auto change = store->setString("b", "mine");
    auto read = store->getString("b");
    auto flag = store->getBool("flag");
    auto removal = store->remove("a");
    // From here the first coroutine alone owns the store; the other tasks do not keep it through
    // this pointer.
    store.reset();
    EXPECT_TRUE(seen.empty());

    runTask(std::move(first));
    // The first read was asked before the removal of "a" and so still finds the file's value,
    // while the later one follows the change to "b".
    EXPECT_EQ(seen, (std::vector<std::string>{"a=file-a", "later b=mine"}));
    runTask(std::move(change));
    EXPECT_EQ(runTask(std::move(read)), "mine");
    EXPECT_EQ(runTask(std::move(flag)), true);
    runTask(std::move(removal));
    // The change, the removal and the flag's write-back from " TRUE " to true have all reached the
    // file, although the store was let go before they had their turn.
    EXPECT_EQ(fileJson(), (Json{{key("b"), "mine"}, {key("flag"), true}}));
    EXPECT_TRUE(_warnings.empty());
}

// A file that cannot be parsed is moved aside before anything waiting for
// the load goes on; what was asked meanwhile starts the new file.
TEST_F(StorageTest, AnUnparsableFileIsMovedAsideBeforeTheWaitingOperationsGoOn) {
    const QByteArray torn = "{\"" + QByteArray::fromStdString(key("tv-token")) + "\":\"to";
    writeFile(torn);
    StorageDataSourceImpl store(_dir.path());
    // All three are asked before the loop runs, so they are waiting when the parse fails. The read
    // must end with nothing, not with an error or a piece of the torn value.
    auto read = store.getString("tv-token");
    auto change = store.setString("a", "b");
    auto readChange = store.getString("a");
    EXPECT_FALSE(runTask(std::move(read)));
    runTask(std::move(change));
    EXPECT_EQ(runTask(std::move(readChange)), "b");
    const QStringList aside = siblings().filter("preferences.json.unreadable-");
    ASSERT_EQ(aside.size(), 1) << siblings().join(",").toStdString();
    QFile kept(_dir.path() + "/" + aside[0]);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), torn);
    ASSERT_EQ(_warnings.size(), 1u);
    EXPECT_NE(_warnings[0].find("moved aside"), std::string::npos) << _warnings[0];
    // The new file holds just the waiting change. Had the change been written before the move, it
    // would have replaced the torn file or been moved aside with it.
    EXPECT_EQ(fileJson(), (Json{{key("a"), "b"}}));
}

}  // namespace
}  // namespace tovra
