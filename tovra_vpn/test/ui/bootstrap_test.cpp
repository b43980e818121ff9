#include "async/start_detached.h"
#include "tovra_vpn/bootstrap/bootstrap.h"
#include "tovra_vpn/core/utils/app_logger.h"
#include "tovra_vpn/platform/windows/tovra_dll.h"
#include "tovra_vpn/platform/windows/win_paths.h"
#include "tovra_vpn/testing/platform_standins/standin_platform_services.h"
#include "tovra_vpn/presentation/mobile/screens/settings/update_dialog_opener.h"
#include "tovra_vpn/presentation/providers/framework/provider_container.h"
#include "tovra_vpn/presentation/providers/settings_provider.h"
#include "tovra_vpn/presentation/providers/keys/vpn_keys_provider.h"
#include "support/run_task.h"

#include <QCoro/QCoroTimer>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tovra::test {
namespace {

// One entry split by readLog: "T [ERROR] [Deeplink] refused" gives the level "ERROR", the tag
// "Deeplink" and the message "refused".
struct LogLine {
    QString level, tag, message;
};

// The entries of app.log; continuation lines (error, stack) are skipped.
std::vector<LogLine> readLog(const QString& dir) {
    QFile file(dir + "/app.log");
    std::vector<LogLine> lines;
    // A log that cannot be opened gives an empty list, the same as a log without entries.
    if (!file.open(QIODevice::ReadOnly)) return lines;
    // The part before the level must be free of spaces, and level and tag are word characters; a
    // line of another shape is taken for a continuation.
    static const QRegularExpression entry(R"(^\S+ \[(\w+)\] \[(\w+)\] (.*)$)");
    for (const QString& line : QString::fromUtf8(file.readAll()).split('\n')) {
        const auto match = entry.match(line);
        if (match.hasMatch()) lines.push_back({match.captured(1), match.captured(2), match.captured(3)});
    }
    return lines;
}

// Filters by level alone, so entries of every tag count; bootstrapInfo narrows the tag as well.
QStringList messages(const std::vector<LogLine>& lines, const QString& level) {
    QStringList out;
    for (const auto& line : lines)
        if (line.level == level) out << line.message;
    return out;
}

class BootstrapTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here keeps the test body from running; TearDown still runs.
        ASSERT_TRUE(home.isValid());
        // Set before start-up, so that whatever looks up the data and config folders through these
        // variables lands in this case's own folder.
        qputenv("XDG_DATA_HOME", home.filePath("data").toUtf8());
        qputenv("XDG_CONFIG_HOME", home.filePath("config").toUtf8());
        startup.window = &platform.window;
        startup.tray = &platform.tray;
        startup.hasUrlSchemeRegistry = true;
        // No value means the scheme was registered, a text is the reason it was not.
        // `registryFailure` is read at the time of the call, so a test may set it after SetUp.
        startup.registerUrlScheme = [this]() -> std::optional<std::string> {
            registrations++;
            return registryFailure;
        };
        // Records the two paths in place of touching a firewall; a test compares them afterwards.
        startup.ensureFirewallRules = [this](const std::string& singBox, const std::string& xray) {
            firewallPaths = {QString::fromStdString(singBox), QString::fromStdString(xray)};
        };
        // A Windows folder with the separator below, so the expected paths are the same on
        // whatever system the test runs.
        startup.executableDir = [] { return std::string("C:\\Program Files\\Tovra VPN"); };
        startup.separator = '\\';
        startup.logDirectory = home.filePath("log");
    }
    void TearDown() override {
        // Takes back the process-wide sink for failures of detached tasks, so that a later case
        // does not report into this one's log.
        setDetachedErrorSink({});
        // Start-up moved the log into this case's folder, which goes with
        // the case: later cases of the process log where they read.
        AppLogger::setSinks(processLog);
    }

    // Drives the coroutine to its end, for at most 20 seconds. An exception from start-up comes
    // out of this call, which the last case relies on.
    std::unique_ptr<ProviderContainer> run() { return runTask(bootstrap(startup), std::chrono::seconds(20)); }

    // Taken when the fixture is constructed, before start-up replaces the sinks, so TearDown has
    // the earlier ones to put back.
    const AppLoggerSinks processLog = AppLogger::sinks();
    QTemporaryDir home;
    StandinPlatform platform;
    StartupPlatform startup;
    int registrations = 0;
    std::optional<std::string> registryFailure;
    QStringList firewallPaths;
};

// The lines of the Bootstrap tag only; the holders write their own between.
QStringList bootstrapInfo(const std::vector<LogLine>& lines) {
    QStringList out;
    for (const auto& line : lines)
        if (line.level == "INFO" && line.tag == "Bootstrap") out << line.message;
    return out;
}

TEST_F(BootstrapTest, ANormalStartLogsItsInfoLinesInOrderAndPreparesTheWindowAndTray) {
    auto container = run();
    ASSERT_NE(container, nullptr);
    const auto lines = readLog(*startup.logDirectory);
    // Compares the whole list, so an added, missing or moved Bootstrap line fails here.
    EXPECT_EQ(bootstrapInfo(lines), (QStringList{"Запуск приложения", "Окружение: AppEnvironment.production",
                                                    "Платформа: PlatformType.windows", "Window Manager инициализирован",
                                                    "Правила брандмауэра обновлены", "Ключи загружены",
                                                    "Настройки загружены", "Инициализация завершена"}));
    // Any other INFO line comes from a holder start-up created, between the
    // keys step and its line.
    const QStringList info = messages(lines, "INFO");
    // With the firewall line at index 4 and the keys line at 7, foreign lines may stand at 5 and 6
    // only.
    for (qsizetype i = 0; i < info.size(); ++i) {
        if (bootstrapInfo(lines).contains(info[i])) continue;
        EXPECT_TRUE(info.indexOf("Правила брандмауэра обновлены") < i && i < info.indexOf("Ключи загружены"))
            << info[i].toStdString();
    }
    EXPECT_TRUE(messages(lines, "ERROR").isEmpty());
    EXPECT_EQ(registrations, 1);
    // exists() asks whether start-up itself created the holder; read() would create it and prove
    // nothing.
    EXPECT_TRUE(container->exists(vpnKeysProvider));
    EXPECT_TRUE(container->exists(settingsProvider));
    // The options in their order; close prevention after showing.
    EXPECT_EQ(platform.window.calls,
              (QStringList{"ensureInitialized", "setTitleBarNormal", "setSize 393x752", "center",
                           "setMinimumSize 393x600", "setBackgroundColor #00000000", "setSkipTaskbar 0",
                           "setTitle Tovra VPN", "show", "focus", "setPreventClose 1"}));
    EXPECT_EQ(platform.tray.calls, (QStringList{"setIcon C:\\Program Files\\Tovra VPN\\assets\\app_icon.ico",
                                                "setToolTip Tovra VPN"}));
    // Beside the executable, whatever the working directory.
    EXPECT_EQ(firewallPaths, (QStringList{"C:\\Program Files\\Tovra VPN\\lib_win\\sing-box.exe",
                                          "C:\\Program Files\\Tovra VPN\\lib_win\\xray.exe"}));
}

TEST_F(BootstrapTest, TheContainerTakesTheViewsThatTheLayersAboveProvide) {
    QStringList opened;
    startup.overrides = {updateDialogOpenerProvider.overrideWithValue(
        UpdateDialogOpener([&opened](QWidget*, QString url) -> QCoro::Task<void> {
            opened << url;
            co_return;
        }))};
    auto container = run();
    ASSERT_NE(container, nullptr);
    // Reads the opener from the finished container and runs its task to the end before `opened` is
    // checked.
    runTask(container->read(updateDialogOpenerProvider)(nullptr, "https://example.org/setup.exe"));
    EXPECT_EQ(opened, QStringList{"https://example.org/setup.exe"});
}

TEST_F(BootstrapTest, AWindowLeftFullScreenMaximisedAndMinimisedIsRestoredFirst) {
    // Each flag calls for its own step: leaveFullScreen, unmaximize and restore come before
    // setSize, which moves from third place in a normal start to sixth.
    platform.window.fullScreen = platform.window.maximized = platform.window.minimized = true;
    ASSERT_NE(run(), nullptr);
    // Six calls reach just as far as setSize; the first case covers the rest of the sequence.
    const QStringList calls = platform.window.calls.mid(0, 6);
    EXPECT_EQ(calls, (QStringList{"ensureInitialized", "setTitleBarNormal", "leaveFullScreen", "unmaximize",
                                  "restore", "setSize 393x752"}));
}

TEST_F(BootstrapTest, ARegistryThatRefusesWritesLogsOneDeeplinkErrorAndStartUpGoesOn) {
    // The text makes registerUrlScheme report a failure. The logged message is a fixed one, so the
    // checks below do not look for this text in it.
    registryFailure = "creating the scheme's key failed (error 5)";
    ASSERT_NE(run(), nullptr);
    const auto lines = readLog(*startup.logDirectory);
    std::vector<LogLine> errors;
    for (const auto& line : lines)
        if (line.level == "ERROR") errors.push_back(line);
    // Stops the case here when the count differs, since errors[0] is read next.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].tag, "Deeplink");
    EXPECT_EQ(errors[0].message, "не удалось зарегистрировать схему ссылки");
    // The closing line shows that start-up ran through all its steps after the failure.
    EXPECT_EQ(bootstrapInfo(lines).last(), "Инициализация завершена");
    EXPECT_TRUE(platform.window.calls.contains("show"));
}

TEST_F(BootstrapTest, WithoutARegistryNothingIsRegisteredAndTheLogSaysSo) {
    // The register callback stays in place, so the count of 0 shows that start-up left it alone
    // because of this flag.
    startup.hasUrlSchemeRegistry = false;
    ASSERT_NE(run(), nullptr);
    EXPECT_EQ(registrations, 0);
    const auto lines = readLog(*startup.logDirectory);
    EXPECT_TRUE(messages(lines, "ERROR").isEmpty());
    ASSERT_EQ(messages(lines, "WARN").size(), 1);
    EXPECT_TRUE(messages(lines, "WARN")[0].contains("not registered"));
}

TEST_F(BootstrapTest, AMissingNativeLibraryLogsItsErrorAndTheWindowIsStillShown) {
    // An empty folder stands for the program's, so the native library is not found below it.
    QTemporaryDir exeDir;
    WinPaths paths(WinPaths::Folders{exeDir.path().toStdString(), {}, {}});
    // Shared with the callback below, which keeps the library object alive as long as start-up may
    // call it.
    auto native = std::make_shared<TovraDll>(paths.nativeLibrary());
    startup.executableDir = [base = paths.baseDir()] { return base; };
    // The temporary folder is a path of the system the test runs on, so the separator changes with
    // it.
    startup.separator = '/';
    // Replaces the recording callback of SetUp with the real library call, whose failure start-up
    // has to log and pass over.
    startup.ensureFirewallRules = [native](const std::string& singBox, const std::string& xray) {
        native->ensureFirewallRules(singBox, xray);
    };
    auto container = run();
    ASSERT_NE(container, nullptr);
    const auto lines = readLog(*startup.logDirectory);
    EXPECT_EQ(messages(lines, "ERROR"), QStringList{"Не удалось настроить правила брандмауэра"});
    // The success line must be absent: the error takes its place in the log.
    EXPECT_FALSE(messages(lines, "INFO").contains("Правила брандмауэра обновлены"));
    EXPECT_EQ(bootstrapInfo(lines).last(), "Инициализация завершена");
    EXPECT_TRUE(platform.window.calls.contains("show"));
}

TEST_F(BootstrapTest, AFailingKeysPreloadIsLoggedAndTheSettingsStillLoad) {
    // Throws straight from the hook. The settings step comes after the keys, so its line below
    // shows that start-up went on.
    startup.readKeysHolder = [](ProviderContainer&) { throw std::runtime_error("store unreadable"); };
    ASSERT_NE(run(), nullptr);
    const auto lines = readLog(*startup.logDirectory);
    EXPECT_EQ(messages(lines, "ERROR"), QStringList{"Ошибка загрузки ключей"});
    EXPECT_TRUE(messages(lines, "INFO").contains("Настройки загружены"));
}

// Fails after a real suspension, when startDetached has already returned to its caller. The text
// is taken by value, so the coroutine's frame still owns it when it resumes.
QCoro::Task<void> failAfterAWait(std::string error) {
    co_await QCoro::sleepFor(std::chrono::milliseconds(1));
    throw std::runtime_error(error);
}

// A task started without waiting that fails reaches app.log, from the
// moment the log is open (the keys preload) to after start-up, with its
// name and its error.
TEST_F(BootstrapTest, FailuresOfTasksStartedWithoutWaitingAreWrittenToTheLog) {
    // Takes the place of the keys preload, so it reads the keys provider itself and then starts a
    // task that fails on its own time.
    startup.readKeysHolder = [](ProviderContainer& container) {
        (void)container.read(vpnKeysProvider);
        startDetached(failAfterAWait("refused during start-up"), "preload probe");
    };
    auto container = run();
    ASSERT_NE(container, nullptr);
    // Started once bootstrap() has returned, so the error sink has to outlast start-up.
    startDetached(failAfterAWait("refused after start-up"), "late probe");
    // Reads the file anew at each call, so the polling below sees entries as they arrive.
    const auto logged = [&] { return messages(readLog(*startup.logDirectory), "ERROR"); };
    // Runs the event loop while it waits; the sleeps inside the two tasks end through it, and a
    // blocking wait would hold them up.
    ASSERT_TRUE(runLoopUntil([&] { return logged().size() >= 2; }, std::chrono::seconds(20))) << logged().join('|').toStdString();
    const QStringList errors = logged();
    // The wait accepts two or more entries; this one rejects a third.
    ASSERT_EQ(errors.size(), 2) << errors.join('|').toStdString();
    EXPECT_TRUE(errors[0].contains("preload probe")) << errors[0].toStdString();
    EXPECT_TRUE(errors[1].contains("late probe")) << errors[1].toStdString();
    QFile file(*startup.logDirectory + "/app.log");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Searches the raw text, because the error stands on a continuation line that readLog drops.
    const QString text = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(text.contains("Error: refused during start-up"));
    EXPECT_TRUE(text.contains("Error: refused after start-up"));
}

TEST_F(BootstrapTest, AFailingWindowOrTrayServiceEndsStartUpWithItsError) {
    // Both failures share one case, so the window's flag is cleared again before the tray's is
    // set; otherwise the second start would end at the window. Unlike a failing registry, firewall
    // or keys step, these errors leave start-up as exceptions.
    platform.window.failInitialization = true;
    EXPECT_THROW(run(), std::runtime_error);
    platform.window.failInitialization = false;
    platform.tray.failSetIcon = true;
    EXPECT_THROW(run(), std::runtime_error);
}

}  // namespace
}  // namespace tovra::test
