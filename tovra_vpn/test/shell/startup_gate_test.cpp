#include "backend_test_support.h"
#include "shell_fixture.h"

#include "async/start_detached.h"
#include "support/run_task.h"
#include "tovra_vpn/l10n/lookup_app_localizations.h"
#include "tovra_vpn/presentation/common/widgets/dialog_route.h"
#include "tovra_vpn/presentation/common/widgets/pixel_action_button.h"
#include "tovra_vpn/presentation/common/widgets/pixel_alert_dialog.h"
#include "tovra_vpn/presentation/windows/widgets/rate_dialog.h"
#include "tovra_vpn/presentation/providers/app_version_provider.h"
#include "tovra_vpn/presentation/providers/csat_repository_provider.h"
#include "tovra_vpn/presentation/providers/settings_provider.h"
#include "tovra_vpn/presentation/providers/storage_provider.h"
#include "tovra_vpn/presentation/windows/widgets/windows_update_dialog.h"
#include "tovra_vpn/presentation/windows/windows_startup_gate.h"
#include "tovra_vpn/presentation/windows/windows_updater_factory.h"

#include <QFile>

namespace tovra::test {
namespace {

using namespace std::chrono_literals;

// Rating statistics whose answers the test hands out.
class HeldCsatRepository : public CsatRepository {
public:
    QCoro::Task<CsatData> load() override {
        ++loads;
        // Waits on its own copy, so a test can put a new PendingResult in the field for the next
        // round without touching a load that is still waiting. `loads` is raised before the wait,
        // which tells the test that the task has got this far.
        const PendingResult<bool> answer = loaded;
        co_await answer;
        co_return CsatData{};
    }
    QCoro::Task<void> incrementAppOpen() override {
        ++appOpens;
        // Held in the same way as load(), but separately, so a test can stop the rating check at
        // either step.
        const PendingResult<bool> answer = counted;
        co_await answer;
    }
    QCoro::Task<void> markShown() override { co_return; }
    QCoro::Task<void> markRated() override { co_return; }
    QCoro::Task<void> recordVpnError() override { co_return; }
    QCoro::Task<void> recordSuccessfulSession(std::chrono::milliseconds) override { co_return; }

    PendingResult<bool> counted;
    PendingResult<bool> loaded;
    int appOpens = 0;
    int loads = 0;
};

// Virtual time that notes every use after its owner let it go, as a clock
// torn down together with the gate would be.
class RetiringClock final : public AppClock {
public:
    std::unique_ptr<ClockTimer> schedule(std::chrono::milliseconds delay, std::optional<std::chrono::milliseconds> period,
                                         std::function<void()> callback) override {
        note();
        return time.schedule(delay, period, std::move(callback));
    }
    std::chrono::milliseconds elapsed() const override {
        note();
        return time.elapsed();
    }
    DateTime now() const override {
        note();
        return time.now();
    }

    // Advanced directly by the test, so the test's own use of it is not counted by note().
    ManualClock time{manualClockStart()};
    // Set by the test once the gate is deleted; uses before that, including those in the gate's
    // destructor, are allowed.
    bool retired = false;
    // Mutable because the const readers elapsed() and now() count as uses too.
    mutable int usesAfterRetiring = 0;

private:
    void note() const {
        if (retired) ++usesAfterRetiring;
    }
};

// Adds the gate and the services it is given to the shell fixture. The services are members, so
// they are still alive when TearDown deletes the window and the gate with it; they go when the
// fixture object itself is destroyed.
class StartupGateTest : public ShellTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(updateDir.isValid());
        UpdateSettings settings;
        settings.updateDir = updateDir.path();
        // Does nothing, so an updater that asks to exit cannot end the test process.
        settings.exitProcess = [](int) {};
        // Has to come before ShellTest::SetUp(), which builds the container from this list.
        overrides.push_back(updateSettingsProvider.overrideWithValue(settings));
        ShellTest::SetUp();
    }
    void TearDown() override {
        // The window owns the gate and deletes it in the call below, so the pointer is dropped
        // first.
        gate = nullptr;
        ShellTest::TearDown();
    }

    WindowsStartupGate* makeGate(UiClock* gateClock = nullptr) {
        // As at start-up, which makes the views once the settings are loaded:
        // before that, the tray menu would be in the default language.
        EXPECT_TRUE(runLoopUntil([&] { return container->notifier(settingsProvider).isLoaded(); }));
        // Exit codes are collected in `exits` instead of ending the process, which lets a test
        // check both the code and that quitting happened once.
        WindowsStartupGate::Services services{&windowService, &tray, &connection, gateClock ? gateClock : &clock,
                                              &launcher, [this](int code) { exits.push_back(code); }};
        // navigator() hands out the existing navigator if there is one. A test that makes a second
        // gate must therefore delete the first one and set `nav` to null beforehand.
        gate = new WindowsStartupGate(*container, &navigator(), services);
        showInWindow(gate);
        return gate;
    }
    // A finished connection of an hour: the rating prompt is due.
    void rateDue() { runTask(container->read(csatRepositoryProvider)->recordSuccessfulSession(1h)); }
    // Null both when no dialog is open and when the topmost one is of another type.
    RateDialog* openRateDialog() {
        DialogRoute* route = DialogRoute::topmost(window.get());
        return route ? qobject_cast<RateDialog*>(route->content()) : nullptr;
    }
    int dialogCount() { return static_cast<int>(window->findChildren<DialogRoute*>().size()); }

    QTemporaryDir updateDir;
    RecordingUrlLauncher launcher;
    StandinWindowService windowService;
    StandinTrayService tray;
    StandinShellConnection connection;
    std::vector<int> exits;
    WindowsStartupGate* gate = nullptr;
};

TEST_F(StartupGateTest, CloseHidesToTheTrayAndTheTrayBringsTheWindowBack) {
    // Connected before the close, so the checks below can show that hiding the window leaves the
    // connection up.
    connection.setStatus(VpnConnectionStatus::connected);
    makeGate();
    windowService.requestClose();
    EXPECT_EQ(windowService.calls, QStringList({"minimize", "skipTaskbar"}));
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(tray.destroyed);
    EXPECT_EQ(connection.status(), VpnConnectionStatus::connected);
    EXPECT_TRUE(connection.calls.isEmpty());

    windowService.calls.clear();
    emit tray.leftMouseDown();
    EXPECT_EQ(windowService.calls, QStringList({"show", "focus"}));
    // Bringing the window back asks for show and focus only; the taskbar entry returns once the
    // window reports that it has the focus.
    windowService.gainFocus();
    EXPECT_EQ(windowService.calls.last(), "showInTaskbar");
    EXPECT_FALSE(windowService.skipTaskbar);

    emit tray.rightMouseDown();
    EXPECT_EQ(tray.popUps, 1);
    const QStringList before = windowService.calls;
    emit tray.mouseUp();
    // No menu entry has this id, so nothing may follow from it.
    emit tray.menuItemClicked(999);
    EXPECT_EQ(windowService.calls, before);
    EXPECT_TRUE(connection.calls.isEmpty());
}

TEST_F(StartupGateTest, TrayMenuFollowsTheStatusAndTheSavedLanguage) {
    makeGate();
    // The first menu arrives from a task, not from the constructor call, so it has to be waited
    // for.
    ASSERT_TRUE(runLoopUntil([&] { return tray.menuVersions > 0; }));
    EXPECT_EQ(tray.labels(), QStringList({"connect", "-", "quit"}));
    ASSERT_EQ(tray.menu.size(), 3);
    EXPECT_EQ(tray.menu[0].key, "toggle");
    EXPECT_TRUE(tray.menu[1].separator);
    EXPECT_FALSE(tray.menu[1].enabled);
    EXPECT_EQ(tray.menu[2].key, "quit");

    struct Row {
        VpnConnectionStatus status;
        const char* label;
    };
    // Only the connected state offers to disconnect. Neighbouring rows must differ, and the first
    // must differ from the initial disconnected state: setStatus() ignores an unchanged status,
    // and the wait for a new menu would then run out.
    for (const Row& row : {Row{VpnConnectionStatus::connecting, "connect"}, Row{VpnConnectionStatus::connected, "disconnect"},
                           Row{VpnConnectionStatus::reconnecting, "connect"},
                           Row{VpnConnectionStatus::disconnecting, "connect"},
                           Row{VpnConnectionStatus::disconnected, "connect"}}) {
        // Read before the status changes, so a menu rebuilt at once is not missed.
        const int versions = tray.menuVersions;
        connection.setStatus(row.status);
        ASSERT_TRUE(runLoopUntil([&] { return tray.menuVersions > versions; }));
        EXPECT_EQ(tray.labels().first(), row.label) << enumName(row.status);
    }

    // The saved language, not the view's: the menu lives outside the views.
    connection.setStatus(VpnConnectionStatus::connected);
    // Changes the saved setting without calling useLanguage(), so the views' own language scope
    // stays English.
    runTask(container->notifier(settingsProvider).setLocale("ar"));
    const auto ar = lookupAppLocalizations(AppLocale("ar"));
    ASSERT_TRUE(runLoopUntil([&] { return tray.labels().first() == ar->trayDisconnect(); }));
    EXPECT_EQ(tray.labels(), QStringList({ar->trayDisconnect(), "-", ar->trayQuit()}));
    // Makes sure the Arabic text differs from the English one; if it did not, the comparison above
    // would say nothing about the language.
    EXPECT_NE(ar->trayQuit(), "quit");
    runTask(container->notifier(settingsProvider).setLocale("en"));
    ASSERT_TRUE(runLoopUntil([&] { return tray.labels().last() == "quit"; }));
}

TEST_F(StartupGateTest, ToggleFollowsTheConnectionButtonsRule) {
    makeGate();
    ASSERT_TRUE(runLoopUntil([&] { return tray.menuVersions > 0; }));
    tray.click("toggle");  // disconnected, no key
    // Something that must not happen cannot be waited for, so the loop gets a few milliseconds in
    // which a wrong call would show up.
    runLoopFor(5ms);
    EXPECT_TRUE(connection.calls.isEmpty());

    for (auto busy : {VpnConnectionStatus::connecting, VpnConnectionStatus::disconnecting,
                      VpnConnectionStatus::reconnecting}) {
        // With a key present, the busy status is the only reason left for the click to do nothing.
        connection.key = VpnKey(VpnKey::Fields{.id = "k1"});
        connection.setStatus(busy);
        runLoopFor(5ms);
        tray.click("toggle");
        runLoopFor(5ms);
        EXPECT_TRUE(connection.calls.isEmpty()) << enumName(busy);
    }
    connection.setStatus(VpnConnectionStatus::disconnected);
    runLoopFor(5ms);
    tray.click("toggle");
    ASSERT_TRUE(runLoopUntil([&] { return connection.calls.size() == 1; }));
    EXPECT_EQ(connection.calls, QStringList({"connect k1"}));
    // The wait is for the rebuilt menu, so the second click is made on the entry that reads
    // "disconnect".
    ASSERT_TRUE(runLoopUntil([&] { return tray.labels().first() == "disconnect"; }));
    tray.click("toggle");
    ASSERT_TRUE(runLoopUntil([&] { return connection.calls.size() == 2; }));
    EXPECT_EQ(connection.calls.last(), "disconnect");
}

TEST_F(StartupGateTest, QuitDisconnectsRemovesTheIconWaitsOneSecondAndExitsWithZero) {
    connection.setStatus(VpnConnectionStatus::connected);
    makeGate();
    ASSERT_TRUE(runLoopUntil([&] { return tray.menuVersions > 0; }));
    tray.click("quit");
    // The icon goes after the disconnect and before the pause, so its removal marks the start of
    // the one-second wait.
    ASSERT_TRUE(runLoopUntil([&] { return tray.destroyed; }));
    EXPECT_EQ(connection.calls, QStringList({"disconnect"}));
    EXPECT_EQ(connection.status(), VpnConnectionStatus::disconnected);
    // A second quit while the first one waits does nothing.
    tray.click("quit");
    runLoopFor(5ms);
    EXPECT_EQ(connection.calls.size(), 1);
    // One millisecond short of the second, nothing may have ended yet; the further 1 ms below
    // brings it to 1000 and the exit follows.
    time->advance(999ms);
    runLoopFor(5ms);
    EXPECT_TRUE(exits.empty());
    time->advance(1ms);
    ASSERT_TRUE(runLoopUntil([&] { return !exits.empty(); }));
    EXPECT_EQ(exits, std::vector<int>({0}));
}

TEST_F(StartupGateTest, QuitEndsTheProcessWhenTheDisconnectFailsOrHangs) {
    for (auto mode : {StandinShellConnection::Disconnect::throws, StandinShellConnection::Disconnect::hangs}) {
        SCOPED_TRACE(mode == StandinShellConnection::Disconnect::throws ? "throws" : "hangs");
        exits.clear();
        tray.destroyed = false;
        connection.calls.clear();
        connection.disconnectMode = mode;
        // Replaced in each round so that a hanging disconnect really waits.
        connection.hung = PendingResult<bool>();
        // Changes the status in the first round only: a disconnect that throws leaves it
        // connected, so the second call does nothing.
        connection.setStatus(VpnConnectionStatus::connected);
        // True from the second round on. The navigator goes with the gate, so `nav` is cleared for
        // makeGate() to build a new one.
        if (gate) {
            window->layout()->removeWidget(gate);
            delete gate;
            nav = nullptr;
        }
        makeGate();
        ASSERT_TRUE(runLoopUntil([&] { return tray.menuVersions > 0; }));
        tray.click("quit");
        runLoopFor(5ms);
        EXPECT_EQ(connection.calls, QStringList({"disconnect"}));
        // A hanging disconnect is given 1000 ms of virtual time before the quit goes on without
        // it. With the pause after the icon's removal that makes 2000 ms, against 1000 ms when the
        // disconnect fails at once.
        if (mode == StandinShellConnection::Disconnect::hangs) {
            EXPECT_FALSE(tray.destroyed);
            time->advance(1000ms);
        }
        ASSERT_TRUE(runLoopUntil([&] { return tray.destroyed; }));
        time->advance(1000ms);
        ASSERT_TRUE(runLoopUntil([&] { return !exits.empty(); }));
        EXPECT_EQ(exits, std::vector<int>({0}));
        // Lets the abandoned disconnect finish after the exit. In the throwing round nothing waits
        // on it.
        connection.hung.complete(true);
        runLoopFor(5ms);
        if (mode == StandinShellConnection::Disconnect::hangs) {
            EXPECT_EQ(exits, std::vector<int>({0})) << "a late disconnect does not quit again";
        }
    }
}

// The gate may go while one of its tasks waits (the window torn down, a
// test ending): the task must then leave the gate's services alone, the
// clock among them, since they may be gone with it.
TEST_F(StartupGateTest, AGateDestroyedWhileItWaitsLeavesItsServicesAlone) {
    auto held = std::make_shared<HeldCsatRepository>();
    // Builds the container again before the first gate exists, since the navigator and the gate
    // keep references to it. The list starts from the usual overrides, so the store and the update
    // settings stay the same.
    std::vector<ProviderOverride> heldOverrides = containerOverrides();
    heldOverrides.push_back(csatRepositoryProvider.overrideWithValue(std::shared_ptr<CsatRepository>(held)));
    container = std::make_unique<ProviderContainer>(std::move(heldOverrides));
    struct Row {
        const char* name;
        // Holds the start-up rating check at its app-open count or its load.
        bool holdCount;
        bool holdLoad;
        // Clicks quit, with a disconnect that hangs or ends at once.
        bool quit;
        bool hangDisconnect;
        // Tells when the gate's task has reached the point where the row wants it to be waiting.
        std::function<bool()> waiting;
        // Ends that wait after the gate is gone, which is when a careless task would carry on.
        std::function<void(RetiringClock&)> release;
    };
    const std::vector<Row> rows = {
        {"rating check counting the app open", true, true, false, false, [&] { return held->appOpens == 1; },
         [&](RetiringClock&) {
             // Both steps are released, so a task that wrongly went on would run through to the
             // end instead of stopping at the load.
             held->counted.complete(true);
             held->loaded.complete(true);
         }},
        {"rating check loading the statistics", false, true, false, false, [&] { return held->loads == 1; },
         [&](RetiringClock&) { held->loaded.complete(true); }},
        {"quit waiting for the disconnect", false, false, true, true, [&] { return connection.calls.size() == 1; },
         [&](RetiringClock&) { connection.hung.complete(true); }},
        {"quit pausing before the exit", false, false, true, false, [&] { return tray.destroyed; },
         [&](RetiringClock& rowTime) { rowTime.time.advance(1000ms); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        held->counted = PendingResult<bool>();
        held->loaded = PendingResult<bool>();
        held->appOpens = held->loads = 0;
        // A result completed in advance lets the step pass without waiting, so only the steps
        // named by the row hold the task.
        if (!row.holdCount) held->counted.complete(true);
        if (!row.holdLoad) held->loaded.complete(true);
        exits.clear();
        tray.destroyed = false;
        connection.calls.clear();
        connection.hung = PendingResult<bool>();
        connection.disconnectMode =
            row.hangDisconnect ? StandinShellConnection::Disconnect::hangs : StandinShellConnection::Disconnect::ok;
        connection.setStatus(VpnConnectionStatus::connected);

        // Each row has its own clock, so uses counted in one row cannot be mistaken for those of
        // another.
        const auto rowTime = std::make_shared<RetiringClock>();
        UiClock rowClock(rowTime);
        makeGate(&rowClock);
        if (row.quit) tray.click("quit");
        ASSERT_TRUE(runLoopUntil(row.waiting));

        window->layout()->removeWidget(gate);
        delete gate;
        gate = nullptr;
        nav = nullptr;
        // Set after the delete, so whatever the gate does with its clock while being destroyed is
        // not counted.
        rowTime->retired = true;
        row.release(*rowTime);
        // Gives a task that outlived the gate time to touch the clock or ask for an exit before
        // the two checks below.
        runLoopFor(30ms);
        EXPECT_EQ(rowTime->usesAfterRetiring, 0);
        EXPECT_TRUE(exits.empty());
    }
}

TEST_F(StartupGateTest, LeftOverInstallerIsRemovedAtStart) {
    // Written before the gate is made, because the clean-up belongs to its start. The folder is
    // the one passed in the update settings.
    QFile stale(updateDir.filePath("update.exe"));
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.write("MZ old");
    stale.close();
    makeGate();
    ASSERT_TRUE(runLoopUntil([&] { return !QFile::exists(updateDir.filePath("update.exe")); }));
}

TEST_F(StartupGateTest, RatingCheckCountsOneAppOpenAtStartAndFocusDuringAPromptIsDropped) {
    // Recorded before the gate exists, since the check at start reads the statistics straight
    // away.
    rateDue();
    makeGate();
    ASSERT_TRUE(runLoopUntil([&] { return openRateDialog() != nullptr; }));
    const CsatData data = runTask(container->read(csatRepositoryProvider)->load());
    EXPECT_EQ(data.appOpenCount, 1);
    // The prompt is marked as shown while it is still open, not when it is closed.
    EXPECT_TRUE(data.lastShownAt.has_value());
    EXPECT_TRUE(gate->csatInProgress());
    // Both focus events fall into a check still in progress. They are dropped, not queued: one
    // dialog stays open and the app-open count remains 1.
    windowService.gainFocus();
    windowService.gainFocus();
    runLoopFor(20ms);
    EXPECT_EQ(dialogCount(), 1);
    EXPECT_EQ(runTask(container->read(csatRepositoryProvider)->load()).appOpenCount, 1);

    DialogRoute::closeTop(window.get());
    ASSERT_TRUE(runLoopUntil([&] { return !gate->csatInProgress(); }));
    // Shown just now: the cool-down keeps the next focus from asking again.
    windowService.gainFocus();
    runLoopFor(20ms);
    EXPECT_EQ(openRateDialog(), nullptr);
}

TEST_F(StartupGateTest, NoPromptWhenTheStatisticsSayNo) {
    // Without rateDue() there is no finished session on record, so the check at start ends without
    // a dialog but still counts the app open.
    makeGate();
    // The check at start begins on the first loop turn and ends after its
    // store reads, which a loaded machine may take a while over.
    runLoopFor(30ms);
    ASSERT_TRUE(runLoopUntil([&] { return !gate->csatInProgress(); }));
    EXPECT_EQ(openRateDialog(), nullptr);
    EXPECT_EQ(runTask(container->read(csatRepositoryProvider)->load()).appOpenCount, 1);
    windowService.gainFocus();
    runLoopFor(30ms);
    ASSERT_TRUE(runLoopUntil([&] { return !gate->csatInProgress(); }));
    EXPECT_EQ(openRateDialog(), nullptr);
    // A focus check counts no app open.
    EXPECT_EQ(runTask(container->read(csatRepositoryProvider)->load()).appOpenCount, 1);
}

// A complete version record for 2.0.9 with `changes` laid over it: passing only a version of
// "2.1.0" replaces that field and keeps the rest. An argument of {} arrives as null, not as an
// object, so it is skipped and the defaults stand.
Json versionEntry(Json changes) {
    Json json = {{"version", "2.0.9"},    {"os", "windows"},       {"download_urls", Json::array()},
                 {"is_stable", true},     {"has_beta", false},     {"is_beta", false},
                 {"is_forbidden", false}, {"is_undesired", false}, {"is_deprecated", false},
                 {"user_message", nullptr}};
    if (changes.is_object()) json.update(changes);
    return json;
}

TEST_F(StartupGateTest, OptionalUpdateIsOfferedOncePerRun) {
    // The route below gives its answers in order: nothing new, then 2.1.0, then 2.1.1. The last is
    // newer again, so a prompt held back at that point is held back because one was already shown,
    // not because the version is the same.
    const Json update = answer(200, {{"current_version", versionEntry({})},
                                     {"new_version", versionEntry({{"version", "2.1.0"},
                                                                   {"download_urls", Json::array({"https://127.0.0.1:9/u.exe"})}})}});
    backend().script(Json::array({route("POST", "/api/app_version/check",
                                        Json::array({answer(200, Json::object()), update,
                                                     answer(200, {{"new_version", versionEntry({{"version", "2.1.1"},
                                                                   {"download_urls", Json::array({"https://127.0.0.1:9/v.exe"})}})}})}))}));
    makeGate();
    // Asking for the notifier creates it, and with it the first check, which takes the empty
    // answer.
    container->notifier(appVersionProvider);
    ASSERT_TRUE(runLoopUntil([&] { return backend().requestsTo("/api/app_version/check").size() == 1; }));
    runLoopFor(30ms);
    EXPECT_EQ(DialogRoute::topmost(window.get()), nullptr);
    EXPECT_FALSE(gate->updatePromptShown());

    checkVersion();
    ASSERT_TRUE(runLoopUntil([&] { return DialogRoute::topmost(window.get()) != nullptr; }));
    auto* prompt = qobject_cast<PixelAlertDialog*>(DialogRoute::topmost(window.get())->content());
    ASSERT_NE(prompt, nullptr);
    EXPECT_EQ(prompt->title(), "New version!");
    ASSERT_EQ(prompt->pushButtons().size(), 2);
    EXPECT_EQ(prompt->pushButtons()[0]->text(), "update");
    EXPECT_EQ(prompt->pushButtons()[1]->text(), "close");
    shoot(*window, "update-prompt");
    tap(prompt->pushButtons()[1]);
    // The prompt has to be gone before the next check, or the null check further down could not
    // tell an old dialog from a new one.
    ASSERT_TRUE(runLoopUntil([&] { return DialogRoute::topmost(window.get()) == nullptr; }));

    checkVersion();
    runLoopFor(30ms);
    EXPECT_EQ(DialogRoute::topmost(window.get()), nullptr);
    EXPECT_TRUE(gate->updatePromptShown());
}

TEST_F(StartupGateTest, UpdateButtonOfThePromptOpensTheUpdateDialog) {
    // The only scripted answer already offers 2.1.0, so the first check is enough to bring up the
    // prompt and no checkVersion() call is needed.
    backend().script(Json::array({route("POST", "/api/app_version/check",
                                        Json::array({answer(200, {{"current_version", versionEntry({})},
                                                                  {"new_version", versionEntry({{"version", "2.1.0"},
                                                                   {"download_urls", Json::array({"https://127.0.0.1:9/u.exe"})}})}})}))}));
    makeGate();
    container->notifier(appVersionProvider);
    ASSERT_TRUE(runLoopUntil([&] { return DialogRoute::topmost(window.get()) != nullptr; }, 10s));
    auto* prompt = qobject_cast<PixelAlertDialog*>(DialogRoute::topmost(window.get())->content());
    ASSERT_NE(prompt, nullptr);
    tap(prompt->pushButtons()[0]);
    ASSERT_TRUE(runLoopUntil([&] {
        // Looked up again on every turn, because the prompt gives way to another dialog and there
        // may be no route at all in between.
        DialogRoute* top = DialogRoute::topmost(window.get());
        return top && qobject_cast<WindowsUpdateDialog*>(top->content());
    }));
}

}  // namespace
}  // namespace tovra::test
