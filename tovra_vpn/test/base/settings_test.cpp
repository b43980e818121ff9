/*
 * Checks how application settings are loaded, read tolerantly, saved and announced, first through
 * the repository alone and then through the settings and locale providers of a container. The
 * fixture gives each test its own temporary folder with a controllable store over it, which can
 * refuse chosen keys or hold work back, and collects log lines for comparison. Repository tests
 * seed raw entries, load once and compare the result. Provider tests seed the store before the
 * container exists, so that its load finds the entries, and then turn the event loop until the
 * notifier reports that the load has ended.
 */
#include "controlled_storage.h"
#include "tovra_vpn/core/utils/app_logger.h"
#include "tovra_vpn/data/repositories/local/settings_repository_impl.h"
#include "tovra_vpn/testing/log_sinks_scope.h"
#include "tovra_vpn/presentation/providers/settings_provider.h"
#include "tovra_vpn/presentation/providers/storage_provider.h"
#include "support/run_task.h"
#include "async/pending_result.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>

namespace tovra {
namespace {

using Json = nlohmann::ordered_json;
using test::runTask;

// Owns copies of the texts, because the sink is handed string views that need not outlive the
// call.
struct LogLine {
    std::string tag, message, error;
};

// The sink writes into _log, which is declared after _logs and so is destroyed before it. TearDown
// therefore has to end the sink while the vector still exists.
class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here makes gtest skip the test body, so no test runs without a folder.
        ASSERT_TRUE(_dir.isValid());
        _storage = std::make_shared<test::ControlledStorage>(_dir.path());
        _logs.emplace([this](std::string_view tag, std::string_view message, std::string_view error,
                             std::string_view) {
            _log.push_back({std::string(tag), std::string(message), std::string(error)});
        });
    }
    void TearDown() override { _logs.reset(); }

    // Picks the setter from the JSON type, so the type of the literal in a test decides what lands
    // in the store: "0" becomes a string, 0 an integer and false a boolean. Whatever is not a
    // string, boolean or array goes to the integer branch, and an array must hold only strings, or
    // the conversion throws.
    void store(const std::string& key, Json value) {
        // Written as raw entries, as an older client may have left them.
        if (value.is_string()) runTask(_storage->store().setString(key, value.get<std::string>()));
        else if (value.is_boolean()) runTask(_storage->store().setBool(key, value.get<bool>()));
        else if (value.is_array()) runTask(_storage->store().setStringList(key, value.get<std::vector<std::string>>()));
        else runTask(_storage->store().setInt(key, value.get<std::int64_t>()));
    }
    // Builds a new repository for each call, so a result rests on the store and not on an earlier
    // load. The device locale is German by default, which differs from both the "en" fallback and
    // the "ru" the providers start with.
    AppSettings load(std::string device = "de_DE") {
        SettingsRepositoryImpl repository(_storage, [device] { return device; });
        return runTask(repository.loadSettings());
    }
    // Only the storage is replaced; the repository and the providers above it are the ones the
    // application uses.
    ProviderContainer makeContainer() {
        return ProviderContainer({storageProvider.overrideWithValue(_storage)});
    }

    QTemporaryDir _dir;
    std::shared_ptr<test::ControlledStorage> _storage;
    std::optional<LogSinksScope> _logs;
    std::vector<LogLine> _log;
};

// With no stored code the locale comes from the device, de_DE giving "de"; the other values are
// the fixed defaults that later tests fall back to.
TEST_F(SettingsTest, DefaultsWhenNothingIsStored) {
    const AppSettings settings = load("de_DE");
    EXPECT_EQ(settings.locale, "de");
    EXPECT_EQ(settings.sortType, VlessSortType::byPing);
    EXPECT_EQ(settings.connectMode, ConnectMode::vpn);
    EXPECT_TRUE(settings.dnsHidden);
    EXPECT_TRUE(settings.autoRoute);
    EXPECT_FALSE(settings.receiveBetaUpdates);
    EXPECT_TRUE(settings.snis.empty());
}

// A stored code counts only if it exactly matches a supported one. Otherwise the language part of
// the device locale is tried, and English comes last.
TEST_F(SettingsTest, LocaleChoice) {
    struct Case {
        std::optional<std::string> stored;
        std::string device;
        std::string expected;
    };
    // "EN" and "en-US" are not accepted as "en": with the devices fr_FR and ru_RU they give "fr"
    // and "ru". The device code in_ID is translated to "id", the newer code of the same language,
    // while he_IL and "C" lead to no supported language and give "en".
    const Case cases[] = {
        {"uk", "de_DE", "uk"}, {"xx", "de_DE", "de"}, {"", "de_DE", "de"},   {"EN", "fr_FR", "fr"},
        {"en-US", "ru_RU", "ru"}, {std::nullopt, "he_IL", "en"}, {std::nullopt, "in_ID", "id"},
        {std::nullopt, "C", "en"},
    };
    for (const auto& c : cases) {
        // The cases share one store, so the entry has to be removed here; the "en-US" of the case
        // before would otherwise still be found by the check after the load.
        if (c.stored) store("tovra-locale", *c.stored);
        else runTask(_storage->store().remove("tovra-locale"));
        EXPECT_EQ(load(c.device).locale, c.expected) << c.stored.value_or("<none>") << " / " << c.device;
        // Loading never rewrites the stored code.
        EXPECT_EQ(runTask(_storage->store().getString("tovra-locale")), c.stored);
    }
}

// An exception from the device callback is absorbed by the load, which goes on with English.
// Exactly one line is logged, with the exception text inside the message.
TEST_F(SettingsTest, DeviceLocaleThatThrowsGivesEnglish) {
    SettingsRepositoryImpl repository(_storage, []() -> std::string { throw std::runtime_error("no locale"); });
    EXPECT_EQ(runTask(repository.loadSettings()).locale, "en");
    ASSERT_EQ(_log.size(), 1u);
    EXPECT_EQ(_log[0].tag, "Settings");
    EXPECT_EQ(_log[0].message, "Не удалось определить локаль устройства: no locale");
}

#ifdef __unix__
// Runs itself again under a chosen display language (LANGUAGE) while the
// locale of formats and messages is another one.
TEST_F(SettingsTest, DeviceLanguageComesFromThePlatform) {
    // The variable is set only for the child process, which does the real check. The return
    // matters: without it each child would start children of its own.
    if (const char* expected = std::getenv("TOVRA_EXPECTED_DEVICE_LOCALE")) {
        // No callback is passed, so the repository asks the platform for the language.
        SettingsRepositoryImpl repository(_storage);
        EXPECT_EQ(runTask(repository.loadSettings()).locale, expected) << std::getenv("LANGUAGE");
        return;
    }
    struct Case {
        const char* language;
        const char* expected;
    };
    // No case expects "de", the language of LANG and LC_MESSAGES below, so a load that looked at
    // those instead of LANGUAGE would fail each time.
    const Case cases[] = {{"uk", "uk"}, {"in", "id"}, {"he", "en"}};
    for (const auto& c : cases) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // LC_ALL outranks LANG and the LC_ variables, so an inherited value would cancel the two
        // set next.
        environment.remove("LC_ALL");
        environment.insert("LANG", "de_DE.UTF-8");
        environment.insert("LC_MESSAGES", "de_DE.UTF-8");
        environment.insert("LANGUAGE", c.language);
        // Serves both as the expected result and as the sign that the process is the child.
        environment.insert("TOVRA_EXPECTED_DEVICE_LOCALE", c.expected);
        QProcess child;
        child.setProcessEnvironment(environment);
        // The filter keeps the child to this one test instead of the whole program.
        child.start(QCoreApplication::applicationFilePath(),
                    {"--gtest_filter=SettingsTest.DeviceLanguageComesFromThePlatform"});
        // The wait blocks for at most 30 seconds; a child that hangs fails the test rather than
        // stalling the run.
        ASSERT_TRUE(child.waitForFinished(30000));
        // A failed expectation in the child shows up here as a nonzero exit code, and its output
        // is added to the message because it would otherwise be lost.
        EXPECT_EQ(child.exitCode(), 0) << c.language << "\n" << child.readAll().toStdString();
    }
}
#endif

// Enum texts must match exactly, so "Proxy" gives the default vpn. Booleans and lists are read
// more loosely, and when a value of another type could be understood the load writes it back in
// the proper type: " TRUE " turns on beta updates and becomes true in the file. A text that cannot
// be understood, such as "maybe", gives the default and stays as it was.
TEST_F(SettingsTest, StoredValuesAndTheirTolerantReading) {
    struct Case {
        const char* key;
        Json stored;
        std::function<bool(const AppSettings&)> check;
        // What the file must hold for the key once the load is over, including its JSON type.
        Json storedAfter;
    };
    const Case cases[] = {
        {"Connecting-mode", "proxy", [](const AppSettings& s) { return s.connectMode == ConnectMode::proxy; }, "proxy"},
        {"Connecting-mode", "Proxy", [](const AppSettings& s) { return s.connectMode == ConnectMode::vpn; }, "Proxy"},
        {"Connecting-mode", "system", [](const AppSettings& s) { return s.connectMode == ConnectMode::vpn; }, "system"},
        {"Vless-sorting-type", "byAlphabet",
         [](const AppSettings& s) { return s.sortType == VlessSortType::byAlphabet; }, "byAlphabet"},
        {"Vless-sorting-type", "ByAlphabet", [](const AppSettings& s) { return s.sortType == VlessSortType::byPing; },
         "ByAlphabet"},
        {"dnsHidden", "0", [](const AppSettings& s) { return !s.dnsHidden; }, false},
        {"Autoroute", 0, [](const AppSettings& s) { return !s.autoRoute; }, false},
        {"isReceiveBetaVersion", " TRUE ", [](const AppSettings& s) { return s.receiveBetaUpdates; }, true},
        {"isReceiveBetaVersion", "maybe", [](const AppSettings& s) { return !s.receiveBetaUpdates; }, "maybe"},
        {"snis", "a.com, b.com", [](const AppSettings& s) { return s.snis == std::vector<std::string>{"a.com", "b.com"}; },
         Json::array({"a.com", "b.com"})},
    };
    for (const auto& c : cases) {
        store(c.key, c.stored);
        EXPECT_TRUE(c.check(load())) << c.key << " = " << c.stored.dump();
        // Reads the file itself, since a typed getter could hide whether the entry was rewritten
        // as a boolean or left as text. If the file cannot be opened the bytes are empty and the
        // parse below throws.
        const QByteArray file = [&] {
            QFile f(_storage->store().filePath());
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();
        const Json after = Json::parse(file.begin(), file.end());
        // In the file the store's keys carry the prefix "tovra.".
        EXPECT_EQ(after.at(std::string("tovra.") + c.key), c.storedAfter) << c.key;
        // Puts the setting back to its default, so that the next case loads with its own entry
        // alone.
        runTask(_storage->store().remove(c.key));
    }
}

// The stored value is the opposite of the default, so a true result can only come from the
// fallback. The single log line shows that one refused key does not disturb the reading of the
// others.
TEST_F(SettingsTest, UnreadableSettingIsLoggedAndDefaulted) {
    store("Autoroute", false);
    _storage->failingKeys = {"Autoroute"};
    const AppSettings settings = load();
    EXPECT_TRUE(settings.autoRoute);
    ASSERT_EQ(_log.size(), 1u);
    EXPECT_EQ(_log[0].message, "Не удалось прочитать настройку: store refused Autoroute");
}

TEST_F(SettingsTest, LocaleProviderGivesRuUntilTheLoadFinishes) {
    store("tovra-locale", "uk");
    // Set before the container is made, so the load cannot get past its reads before the first
    // checks.
    _storage->holdReads = true;
    auto container = makeContainer();
    std::vector<std::string> heard;
    auto subscription = container.listen(localeProvider, [&](const std::string*, const std::string& next) {
        heard.push_back(next);
    });
    EXPECT_EQ(container.read(localeProvider), "ru");
    EXPECT_FALSE(container.notifier(settingsProvider).isLoaded());
    _storage->holdReads = false;
    ASSERT_TRUE(test::runLoopUntil([&] { return container.notifier(settingsProvider).isLoaded(); }));
    EXPECT_EQ(container.read(localeProvider), "uk");
    // The listener hears only changes: the initial "ru" was not reported to it.
    EXPECT_EQ(heard, (std::vector<std::string>{"uk"}));
    // A change that leaves the locale as it is does not reach locale watchers.
    runTask(container.notifier(settingsProvider).setConnectMode(ConnectMode::proxy));
    // This change makes the check below meaningful: with exactly two entries heard, the connect
    // mode change before it added none.
    runTask(container.notifier(settingsProvider).setLocale("ar"));
    EXPECT_EQ(heard, (std::vector<std::string>{"uk", "ar"}));
}

// A view whose settings listener throws must not freeze the language.
TEST_F(SettingsTest, LocaleFollowsTheSettingsPastAThrowingListener) {
    auto container = makeContainer();
    ASSERT_TRUE(test::runLoopUntil([&] { return container.notifier(settingsProvider).isLoaded(); }));
    // Registered before the locale listener, so the exception is already in play when the locale
    // has to follow.
    auto broken = container.listen(settingsProvider, [](const AppSettings*, const AppSettings&) {
        throw std::runtime_error("view broke");
    });
    std::vector<std::string> heard;
    auto subscription = container.listen(localeProvider, [&](const std::string*, const std::string& next) {
        heard.push_back(next);
    });
    // The listener's exception comes out of setLocale to its caller, yet the locale provider has
    // moved to "ar" and its own listener was told once.
    EXPECT_THROW(runTask(container.notifier(settingsProvider).setLocale("ar")), std::runtime_error);
    EXPECT_EQ(container.read(localeProvider), "ar");
    EXPECT_EQ(heard, (std::vector<std::string>{"ar"}));
}

// The load holds an outdated "uk" while the user picks "de". When it ends it must not put "uk"
// back, but it still has to bring in the fields nobody changed, here the beta switch.
TEST_F(SettingsTest, ChangeBeforeTheLoadFinishesIsKept) {
    store("tovra-locale", "uk");
    store("isReceiveBetaVersion", true);
    // The load has read the old locale and waits on a later key.
    _storage->heldKeys = {"isReceiveBetaVersion"};
    _storage->holdKeys = true;
    auto container = makeContainer();
    auto& settings = container.notifier(settingsProvider);
    // Gives the load a few turns of the event loop to read the locale and reach the held key.
    test::runLoopFor(std::chrono::milliseconds(5));
    // Completes although the load is still held, so saving a locale does not wait for the load.
    runTask(settings.setLocale("de"));
    EXPECT_EQ(container.read(settingsProvider).locale, "de");
    _storage->holdKeys = false;
    ASSERT_TRUE(test::runLoopUntil([&] { return settings.isLoaded(); }));
    EXPECT_EQ(container.read(settingsProvider).locale, "de");
    EXPECT_TRUE(container.read(settingsProvider).receiveBetaUpdates);
    EXPECT_EQ(runTask(_storage->store().getString("tovra-locale")), "de");
}

// Both seeds differ from their defaults (false and an empty list), so an operation that rebuilt
// the state from defaults would be noticed.
TEST_F(SettingsTest, OperationsWriteThenChangeOnlyTheirField) {
    store("isReceiveBetaVersion", true);
    store("snis", Json::array({"x.com"}));
    auto container = makeContainer();
    auto& settings = container.notifier(settingsProvider);
    ASSERT_TRUE(test::runLoopUntil([&] { return settings.isLoaded(); }));
    runTask(settings.setConnectMode(ConnectMode::proxy));
    const AppSettings& state = container.read(settingsProvider);
    EXPECT_EQ(state.connectMode, ConnectMode::proxy);
    EXPECT_TRUE(state.receiveBetaUpdates);
    EXPECT_EQ(state.snis, std::vector<std::string>{"x.com"});
    EXPECT_EQ(runTask(_storage->store().getString("Connecting-mode")), "proxy");

    // A second operation on another field must build on the state left by the first, which is why
    // the connect mode is checked again afterwards.
    runTask(settings.setReceiveBetaUpdates(false));
    // The getter gives an optional, so a missing entry does not pass for a stored false.
    EXPECT_EQ(runTask(_storage->store().getBool("isReceiveBetaVersion")), false);
    EXPECT_EQ(container.read(settingsProvider).connectMode, ConnectMode::proxy);
}

TEST_F(SettingsTest, FailedWriteLeavesTheStateAndReachesTheCaller) {
    auto container = makeContainer();
    auto& settings = container.notifier(settingsProvider);
    ASSERT_TRUE(test::runLoopUntil([&] { return settings.isLoaded(); }));
    // Set only after the load has ended, so that the load itself meets no failure.
    _storage->failingKeys = {"Connecting-mode"};
    int heard = 0;
    auto subscription = container.listen(settingsProvider, [&](const AppSettings*, const AppSettings&) { ++heard; });
    // The write comes before the change of state, so a refused write reaches the caller while the
    // state stays at vpn and no listener is called.
    EXPECT_THROW(runTask(settings.setConnectMode(ConnectMode::proxy)), std::runtime_error);
    EXPECT_EQ(container.read(settingsProvider).connectMode, ConnectMode::vpn);
    EXPECT_EQ(heard, 0);
}

// Fails at once, before any suspension; the save methods are there only to complete the interface.
class FailingRepository final : public SettingsRepository {
public:
    QCoro::Task<AppSettings> loadSettings() override {
        throw std::runtime_error("broken");
        // Never reached, but a co_return makes the function a coroutine. The exception is then
        // kept in the task and rethrown when it is awaited, not thrown out of the call.
        co_return AppSettings{};
    }
    QCoro::Task<void> saveLocale(std::string) override { co_return; }
    QCoro::Task<void> saveConnectMode(ConnectMode) override { co_return; }
    QCoro::Task<void> saveReceiveBetaUpdates(bool) override { co_return; }
};

// A failed load still counts as ended: isLoaded becomes true and the initial "ru" stays, not the
// "en" used when only the device locale is unknown. The exception text goes to the error field of
// the log line, apart from the message.
TEST_F(SettingsTest, FailedLoadKeepsTheInitialValue) {
    ProviderContainer container(
        {settingsRepositoryProvider.overrideWithValue(std::make_shared<FailingRepository>())});
    const AppSettings& state = container.read(settingsProvider);
    EXPECT_EQ(state.locale, "ru");
    ASSERT_TRUE(test::runLoopUntil([&] { return container.notifier(settingsProvider).isLoaded(); }));
    EXPECT_EQ(container.read(settingsProvider).locale, "ru");
    ASSERT_EQ(_log.size(), 1u);
    EXPECT_EQ(_log[0].message, "Ошибка загрузки настроек");
    EXPECT_EQ(_log[0].error, "broken");
}

// Fails only after the test releases it, which leaves time to subscribe while the load is still
// pending.
class LateFailingRepository final : public SettingsRepository {
public:
    QCoro::Task<AppSettings> loadSettings() override {
        // The coroutine keeps its own reference, so the awaited object lives through the
        // suspension even if the repository goes away.
        const auto wait = release;
        co_await *wait;
        throw std::runtime_error("broken later");
    }
    QCoro::Task<void> saveLocale(std::string) override { co_return; }
    QCoro::Task<void> saveConnectMode(ConnectMode) override { co_return; }
    QCoro::Task<void> saveReceiveBetaUpdates(bool) override { co_return; }

    std::shared_ptr<PendingResult<bool>> release = std::make_shared<PendingResult<bool>>();
};

// Those waiting for the settings (the root view does) hear that a failed
// load has ended, once, with the initial value kept.
TEST_F(SettingsTest, AFailedLoadIsToldToThoseWaitingForIt) {
    // Kept under its concrete type, since the test needs to reach release, which the interface
    // does not have.
    auto repository = std::make_shared<LateFailingRepository>();
    ProviderContainer container(
        {settingsRepositoryProvider.overrideWithValue(std::shared_ptr<SettingsRepository>(repository))});
    int heard = 0;
    auto subscription = container.listen(settingsProvider, [&](const AppSettings*, const AppSettings&) { ++heard; });
    EXPECT_FALSE(container.notifier(settingsProvider).isLoaded());
    // Only the completion matters; the load ignores the value.
    repository->release->complete(true);
    ASSERT_TRUE(test::runLoopUntil([&] { return container.notifier(settingsProvider).isLoaded(); }));
    // Listeners are called although the value is unchanged; otherwise a view waiting for the load
    // would not learn that it has ended.
    EXPECT_EQ(heard, 1);
    EXPECT_EQ(container.read(settingsProvider).locale, "ru");
    ASSERT_EQ(_log.size(), 1u);
    EXPECT_EQ(_log[0].error, "broken later");
}

}  // namespace
}  // namespace tovra
