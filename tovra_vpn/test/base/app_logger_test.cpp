/*
 * Checks what AppLogger writes to its file and hands to the developer log, from time stamps,
 * escaping and file permissions to the debug filter and the AppCoreLogger adapter. The logger's
 * sinks are static state: the fixture saves them, installs a fixed clock and a capturing developer
 * log, and restores them afterwards. It also clears the file path, so entries reach a file only
 * once initialize has named a folder. With the clock fixed, the tests can compare whole files byte
 * for byte.
 */
#include "tovra_vpn/core/config/app_config.h"
#include "tovra_vpn/core/utils/app_core_logger.h"
#include "tovra_vpn/core/utils/app_logger.h"
#include "support/run_task.h"
#include "tovra_vpn/testing/environment_scope.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ctime>
#include <optional>
#include <stdexcept>
#include <vector>

#ifdef __unix__
#include <sys/stat.h>
#endif

namespace tovra {

namespace {

using namespace std::chrono;

// 2025-01-31T14:05:09 local time plus `micros` microseconds.
system_clock::time_point localTime(long long micros) {
    // std::tm counts years from 1900 and months from 0, so 125 and 0 mean January 2025.
    std::tm tm{};
    tm.tm_year = 125;
    tm.tm_mon = 0;
    tm.tm_mday = 31;
    tm.tm_hour = 14;
    tm.tm_min = 5;
    tm.tm_sec = 9;
    // A negative value lets mktime work out whether daylight saving time applies. The fields are
    // local time, so the expected texts hold in whatever zone the test runs.
    tm.tm_isdst = -1;
    return system_clock::from_time_t(std::mktime(&tm)) + microseconds(micros);
}

// How many descriptors of this process are open on `path`.
int openDescriptorsOn(const QString& path) {
    // The links under /proc/self/fd show resolved paths, so the path is resolved as well. A file
    // that does not exist resolves to an empty text, which must not count as a match.
    const QString target = QFileInfo(path).canonicalFilePath();
    int count = 0;
    for (const QFileInfo& fd : QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::Files | QDir::System))
        if (!target.isEmpty() && fd.symLinkTarget() == target) ++count;
    return count;
}

QByteArray readAll(const QString& path) {
    QFile file(path);
    // The marker tells a file that cannot be opened from an empty one when a comparison fails.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Owns copies, because the sink receives string views that need not outlive the call.
struct DeveloperEntry {
    std::string tag, message, error, stackTrace;
};

// Gives each test its own log folder, a fixed clock and a captured developer log.
class AppLoggerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(_dir.isValid());
        _saved = AppLogger::sinks();
        // Starting from the saved sinks keeps whatever the fixture does not replace.
        AppLoggerSinks sinks = _saved;
        sinks.clock = [] { return localTime(123000); };
        // The callback holds this fixture's address, so TearDown has to put the old sinks back
        // before the fixture is destroyed.
        sinks.developerLog = [this](std::string_view tag, std::string_view message, std::string_view error,
                                    std::string_view stack) {
            _developer.push_back({std::string(tag), std::string(message), std::string(error), std::string(stack)});
        };
        // Without a path an entry goes to the developer log alone; a test that expects a file
        // calls initialize() or sets the path itself.
        sinks.filePath.reset();
        AppLogger::setSinks(sinks);
    }
    void TearDown() override {
        AppLogger::setSinks(_saved);
        // The debug test changes the environment, which is static and would otherwise leak into
        // the next test.
        AppConfig::initialize(AppConfigSource{AppEnvironment::production, {}});
    }

    QString logPath() const { return _dir.path() + "/app.log"; }
    void initialize() { test::runTask(AppLogger::initialize(_dir.path())); }
    void writeFile(qint64 size) {
        QFile file(logPath());
        // WriteOnly empties an existing file first, so each size starts from nothing.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(QByteArray(size, 'x')), size);
    }

    QTemporaryDir _dir;
    AppLoggerSinks _saved;
    std::vector<DeveloperEntry> _developer;
};

TEST_F(AppLoggerTest, TimeFormat) {
    struct Case {
        long long micros;
        const char* expected;
    };
    // The fraction has three digits when the time is a whole number of milliseconds and six
    // otherwise: 123000 gives .123, 123456 gives .123456 and 7 gives .000007.
    const Case cases[] = {
        {123000, "2025-01-31T14:05:09.123"},
        {123456, "2025-01-31T14:05:09.123456"},
        {0, "2025-01-31T14:05:09.000"},
        {7, "2025-01-31T14:05:09.000007"},
        {999999, "2025-01-31T14:05:09.999999"},
    };
    for (const auto& c : cases) EXPECT_EQ(AppLogger::formatTime(localTime(c.micros)), c.expected) << c.micros;
}

TEST_F(AppLoggerTest, SizeRuleAtStart) {
    struct Case {
        qint64 size;
        qint64 after;
    };
    // The limit itself is still allowed. One byte more empties the file completely instead of
    // trimming it to the limit.
    const Case cases[] = {{AppLogger::kMaxSizeAtStart, AppLogger::kMaxSizeAtStart},
                          {AppLogger::kMaxSizeAtStart + 1, 0},
                          {10, 10}};
    for (const auto& c : cases) {
        writeFile(c.size);
        initialize();
        EXPECT_EQ(QFile(logPath()).size(), c.after) << c.size;
    }
}

TEST_F(AppLoggerTest, MissingFileIsCreatedByTheFirstEntryAndEntriesKeepTheirOrder) {
    initialize();
    // initialize settles the path but creates no file.
    EXPECT_FALSE(QFile::exists(logPath()));
    EXPECT_EQ(AppLogger::filePath(), logPath());
    AppLogger::info("первая", "Bootstrap");
    AppLogger::warning("second", "Keys");
    EXPECT_EQ(readAll(logPath()),
              QByteArray("2025-01-31T14:05:09.123 [INFO] [Bootstrap] первая\n"
                         "2025-01-31T14:05:09.123 [WARN] [Keys] second\n"));
}

#ifdef __unix__
// Entries carry user ids and server names: the file is the owner's alone,
// also one an older version left readable to others.
TEST_F(AppLoggerTest, TheLogFileIsForItsOwnerOnly) {
    struct Case {
        const char* name;
        std::optional<qint64> sizeBefore;  // none: no file yet
    };
    const Case cases[] = {
        {"a new log", std::nullopt},
        {"a readable log left by an earlier run", 10},
        {"a readable log emptied at start", AppLogger::kMaxSizeAtStart + 1},
    };
    for (const Case& c : cases) {
        // A folder for each row keeps the file and its mode from carrying over to the next.
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString path = dir.path() + "/app.log";
        if (c.sizeBefore) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(*c.sizeBefore, 'x'));
            // This is mode 0644, so the 0600 expected below can only come from the logger
            // tightening the existing file.
            ASSERT_TRUE(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                            QFileDevice::ReadOther));
        }
        test::runTask(AppLogger::initialize(dir.path()));
        AppLogger::info("user 5f1c", "Bootstrap");
        struct stat info {};
        // The mode is read after an entry is written, since a new log does not exist before that.
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0) << c.name;
        // The mask drops the file type bits that st_mode also carries.
        EXPECT_EQ(info.st_mode & 0777, 0600u) << c.name;
        // Only the end is compared, because the second row keeps its ten old bytes in front of the
        // entry.
        EXPECT_TRUE(readAll(path).endsWith("user 5f1c\n")) << c.name;
    }
}
#endif

TEST_F(AppLoggerTest, ErrorEntries) {
    struct Case {
        const char* name;
        std::function<void()> log;
        const char* expected;
    };
    // With an error, the entry line is followed by an "Error: " line and a line for the stack
    // trace, left empty when there is none, hence the double line break after "boom". No error and
    // a null exception pointer add neither line. Control characters in the error become visible
    // text, a line break turning into a backslash and an n, while the line breaks of a stack trace
    // stay real.
    const Case cases[] = {
        {"exception without stack trace",
         [] { AppLogger::error("x", "T", std::make_exception_ptr(std::runtime_error("boom"))); },
         "2025-01-31T14:05:09.123 [ERROR] [T] x\nError: boom\n\n"},
        {"exception with stack trace",
         [] { AppLogger::error("x", "T", std::make_exception_ptr(std::runtime_error("boom")), "#0 main\n#1 start"); },
         "2025-01-31T14:05:09.123 [ERROR] [T] x\nError: boom\n#0 main\n#1 start\n"},
        {"error text", [] { AppLogger::error("x", "T", std::string_view("Failure: f (code: null)")); },
         "2025-01-31T14:05:09.123 [ERROR] [T] x\nError: Failure: f (code: null)\n\n"},
        {"no error", [] { AppLogger::error("x", "T"); }, "2025-01-31T14:05:09.123 [ERROR] [T] x\n"},
        {"null exception", [] { AppLogger::error("x", "T", std::exception_ptr()); },
         "2025-01-31T14:05:09.123 [ERROR] [T] x\n"},
        // An error's text may quote a server or a core: it stays on its line.
        {"exception quoting a forged line",
         [] { AppLogger::error("x", "T", std::make_exception_ptr(std::runtime_error("boom\n[INFO] [T] ok\x1b[2J"))); },
         "2025-01-31T14:05:09.123 [ERROR] [T] x\nError: boom\\n[INFO] [T] ok\\x1b[2J\n\n"},
        {"error text quoting a forged line",
         [] { AppLogger::error("x", "T", std::string_view("bad\r\n[WARN] [T] y"), "#0 main"); },
         "2025-01-31T14:05:09.123 [ERROR] [T] x\nError: bad\\r\\n[WARN] [T] y\n#0 main\n"},
    };
    initialize();
    for (const auto& c : cases) {
        // initialize ran only once, so the next entry must create the file again although the
        // logger keeps its file open between entries. Removing it leaves exactly one entry to
        // compare.
        QFile::remove(logPath());
        c.log();
        EXPECT_EQ(readAll(logPath()), QByteArray(c.expected)) << c.name;
    }
}

TEST_F(AppLoggerTest, TheFileStaysOpenBetweenEntriesAndFollowsAMovedPath) {
    initialize();
    AppLogger::info("one", "Keys");
    // A logger that closed the file after each entry would give 0 here, and one that leaked a
    // descriptor per entry would give 201 after the loop.
    EXPECT_EQ(openDescriptorsOn(logPath()), 1);
    for (int i = 0; i < 200; ++i) AppLogger::info("many", "Keys");
    EXPECT_EQ(openDescriptorsOn(logPath()), 1);
    EXPECT_EQ(readAll(logPath()).count('\n'), 201);

    // Another folder: the next entry goes there and the old file is let go.
    QTemporaryDir other;
    ASSERT_TRUE(other.isValid());
    test::runTask(AppLogger::initialize(other.path()));
    AppLogger::warning("moved", "Keys");
    // The old file still exists, so its path resolves and 0 really means that no descriptor is
    // left on it.
    EXPECT_EQ(openDescriptorsOn(logPath()), 0);
    EXPECT_EQ(readAll(other.path() + "/app.log"), QByteArray("2025-01-31T14:05:09.123 [WARN] [Keys] moved\n"));
    // Still the 1 + 200 earlier lines: the moved entry was not written to both files.
    EXPECT_EQ(readAll(logPath()).count('\n'), 201);
}

TEST_F(AppLoggerTest, DeveloperLogGetsTheMessageAlsoBeforeInitialisation) {
    // No folder is set yet, so this entry has to pass without a file and without an exception.
    AppLogger::error("early", "Bootstrap", std::make_exception_ptr(std::runtime_error("e")), "trace");
    initialize();
    AppLogger::info("late", "Keys");
    ASSERT_EQ(_developer.size(), 2u);
    EXPECT_EQ(_developer[0].tag, "Bootstrap");
    EXPECT_EQ(_developer[0].message, "early");
    // The developer log gets the bare text of the exception; the "Error: " prefix belongs to the
    // file format.
    EXPECT_EQ(_developer[0].error, "e");
    EXPECT_EQ(_developer[0].stackTrace, "trace");
    EXPECT_EQ(_developer[1].message, "late");
    // The entry from before initialisation is not in the file.
    EXPECT_EQ(readAll(logPath()), QByteArray("2025-01-31T14:05:09.123 [INFO] [Keys] late\n"));
}

TEST_F(AppLoggerTest, StandardSinksHandTheDeveloperTextToTheDebuggerChannel) {
    std::vector<std::string> handed;
    AppLoggerSinks standard = AppLoggerSinks::standard([&](const std::string& text) { handed.push_back(text); });
    standard.clock = [] { return localTime(123000); };
    // Setting the path directly takes the place of initialize, which this test does not call.
    standard.filePath = logPath();
    AppLogger::setSinks(standard);
    AppLogger::info("plain", "Keys");
    AppLogger::error("broke", "API", std::string_view("timeout"), std::string_view("#0 main"));
    // The standard sinks refer to the local vector, so they are taken out before it goes away.
    AppLogger::setSinks(_saved);
    // The channel gets one text per entry: tag and message, then error and stack trace on lines of
    // their own. Time, level and the "Error: " prefix appear only in the file.
    const std::vector<std::string> expected = {"[Keys] plain\n", "[API] broke\ntimeout\n#0 main\n"};
    EXPECT_EQ(handed, expected);
    // The standard sinks replaced the fixture's capture, so nothing may arrive there.
    EXPECT_TRUE(_developer.empty());
    EXPECT_EQ(readAll(logPath()), QByteArray("2025-01-31T14:05:09.123 [INFO] [Keys] plain\n"
                                             "2025-01-31T14:05:09.123 [ERROR] [API] broke\nError: timeout\n#0 main\n"));
}

TEST_F(AppLoggerTest, DebugOnlyInDevelopment) {
    initialize();
    AppConfig::initialize(AppConfigSource{AppEnvironment::production, {}});
    AppLogger::debug("hidden", "API");
    // A suppressed debug entry does not even create the file.
    EXPECT_FALSE(QFile::exists(logPath()));
    EXPECT_TRUE(_developer.empty());

    // The environment is looked at for each entry, so the switch works without initialising the
    // logger again.
    AppConfig::initialize(AppConfigSource{AppEnvironment::development, {}});
    AppLogger::debug("shown", "API");
    EXPECT_EQ(readAll(logPath()), QByteArray("2025-01-31T14:05:09.123 [DEBUG] [API] shown\n"));
    EXPECT_EQ(_developer.size(), 1u);
}

TEST_F(AppLoggerTest, FailedAppendDoesNotThrow) {
    initialize();
    // A folder in place of the file cannot be opened for appending.
    ASSERT_TRUE(QDir().mkpath(logPath()));
    EXPECT_NO_THROW(AppLogger::info("lost", "Keys"));
    // The entry itself comes first and the report of the failed append after it, so a lost line
    // can still be read in the developer log.
    ASSERT_GE(_developer.size(), 2u);
    EXPECT_EQ(_developer[0].message, "lost");
    EXPECT_NE(_developer[1].message.find("cannot append"), std::string::npos);
}

TEST_F(AppLoggerTest, InitializeFailsWhenTheFolderCannotBeMade) {
    // A regular file stands where a parent folder is needed, so "sub" cannot be created. Unlike a
    // failed append, this failure reaches the caller through the task.
    const QString blocker = _dir.path() + "/file";
    QFile file(blocker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_THROW(test::runTask(AppLogger::initialize(blocker + "/sub")), std::runtime_error);
}

TEST_F(AppLoggerTest, CoreLoggerWritesUnderConnection) {
    initialize();
    AppCoreLogger core;
    // The calls go through the base interface, which takes no tag; the adapter supplies
    // "Connection".
    CoreLogger& logger = core;
    logger.info("i");
    logger.warning("w");
    logger.error("e", std::make_exception_ptr(std::runtime_error("cause")));
    // The core's messages carry titles and failures from outside.
    logger.warning("Локация «a\n[ERROR] [Connection] b» \u2028");
    // The line break in the title and U+2028, the Unicode line separator, are written as escapes,
    // so the forged "[ERROR]" stays inside its warning. Cyrillic letters and the quotation marks
    // pass unchanged.
    EXPECT_EQ(readAll(logPath()), QByteArray("2025-01-31T14:05:09.123 [INFO] [Connection] i\n"
                                             "2025-01-31T14:05:09.123 [WARN] [Connection] w\n"
                                             "2025-01-31T14:05:09.123 [ERROR] [Connection] e\nError: cause\n\n"
                                             "2025-01-31T14:05:09.123 [WARN] [Connection] Локация «a\\n[ERROR] "
                                             "[Connection] b» \\u2028\n"));
}

}  // namespace
}  // namespace tovra
