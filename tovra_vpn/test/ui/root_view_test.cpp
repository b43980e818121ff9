/*
 * Tests the root view and the application view end to end: real pages, gates and providers run
 * inside a ProviderContainer, while the platform, the clock and the storage directory belong to
 * the test fixture. A test builds a container with overrides, puts a view on top of it, drives it
 * through the navigator, the saved language, deep links or the tray, and turns the event loop
 * until the expected state appears. Building an application view also starts a version check,
 * which the fixture counts and waits for through the log, so a test that gets its view without the
 * fixture's helper has to count it itself. The last test needs no view and runs a table of
 * connection state changes through the rating prompt's tracker.
 */
#include "tovra_vpn/presentation/common/styles/isolated_value.h"
#include "backend_test_support.h"
#include "standin_process.h"
#include "support/run_task.h"
#include "tovra_vpn/app/virer_ovu_app.h"
#include "tovra_vpn/core/router/error_page.h"
#include "tovra_vpn/core/router/navigator.h"
#include "tovra_vpn/data/datasources/local/storage_data_source_impl.h"
#include "tovra_vpn/domain/repositories/csat_repository.h"
#include "tovra_vpn/domain/repositories/settings_repository.h"
#include "tovra_vpn/presentation/common/platform/qt_window_service.h"
#include "tovra_vpn/presentation/common/styles/pixel_image.h"
#include "tovra_vpn/presentation/common/widgets/pixel_action_button.h"
#include "tovra_vpn/presentation/common/widgets/pixel_search_field.h"
#include "tovra_vpn/presentation/mobile/screens/settings/language_screen.h"
#include "tovra_vpn/testing/platform_standins/standin_platform_services.h"
#include "tovra_vpn/testing/shown_child.h"
#include "tovra_vpn/presentation/windows/gates/deeplink_auth_gate.h"
#include "tovra_vpn/presentation/windows/gates/forbidden_version_gate.h"
#include "tovra_vpn/presentation/mobile/screens/keys/add_key_screen.h"
#include "tovra_vpn/presentation/mobile/screens/splash/splash_screen.h"
#include "tovra_vpn/presentation/providers/keys/connection_provider.h"
#include "tovra_vpn/presentation/providers/csat_repository_provider.h"
#include "tovra_vpn/presentation/providers/keys/deeplink_auth_provider.h"
#include "tovra_vpn/presentation/providers/platform_config_provider.h"
#include "tovra_vpn/presentation/providers/settings_notifier.h"
#include "tovra_vpn/presentation/providers/settings_provider.h"
#include "tovra_vpn/presentation/providers/framework/state_provider.h"
#include "tovra_vpn/presentation/providers/storage_provider.h"
#include "tovra_vpn/presentation/providers/keys/vpn_keys_provider.h"
#include "tovra_vpn/presentation/windows/windows_app.h"
#include "tovra_vpn/presentation/windows/windows_startup_gate.h"
#include "tovra_vpn/domain/entities/app_language.h"
#include "tovra_vpn/l10n/lookup_app_localizations.h"
#include "tovra_vpn/presentation/mobile/screens/main_shell/main_shell.h"
#include "tovra_vpn/presentation/mobile/screens/main_shell/page_view.h"
#include "tovra_vpn/presentation/mobile/screens/settings/settings_screen.h"
#include "tovra_vpn/presentation/mobile/widgets/bottom_nav.h"
#include "ui_fixture.h"

#include <QApplication>
#include <algorithm>
#include <QLabel>
#include <QPlainTextEdit>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <QPointer>

namespace tovra::test {
namespace {

// Keeps in memory what would go to the rating prompt's storage: a count of errors and a list of
// session lengths. The other calls do nothing. QCoro tasks start running when they are called and
// nothing here suspends, so the numbers are up to date as soon as a call returns and can be
// checked without turning the event loop.
class RecordingCsat : public CsatRepository {
public:
    QCoro::Task<CsatData> load() override { co_return CsatData{}; }
    QCoro::Task<void> incrementAppOpen() override { co_return; }
    QCoro::Task<void> markShown() override { co_return; }
    QCoro::Task<void> markRated() override { co_return; }
    QCoro::Task<void> recordVpnError() override {
        ++errors;
        co_return;
    }
    QCoro::Task<void> recordSuccessfulSession(std::chrono::milliseconds duration) override {
        sessions.push_back(duration);
        co_return;
    }
    int errors = 0;
    std::vector<std::chrono::milliseconds> sessions;
};

// The saved language, settable by the test.
const StateProvider<std::string> savedLanguage("savedLanguage", [](Ref&) { return std::string("en"); });

// Shared ground for the view tests. The container has to outlive the view built on it, because the
// view is given a reference to it; the tests therefore declare the container first, so that it is
// destroyed last.
class RootViewTest : public UiTest {
protected:
    // The log section starts after the base set-up, so that lines logged before the test body do
    // not enter the counts.
    void SetUp() override {
        UiTest::SetUp();
        startLogSection();
    }
    void TearDown() override {
        // Must come before the base tear-down, as the wait still needs the event loop and the log.
        // A test that built no application view has `checks` at 0, and the condition holds at
        // once.
        settleVersionCheck();
        UiTest::TearDown();
    }
    // Adds two overrides to those the test passes in. The locale watches `savedLanguage`, so a
    // later setLanguage reaches the views, and the storage works on the fixture's directory, which
    // means that several containers made in one test share the same stored data. A test that wants
    // the language to come from the settings repository cannot use this, since the locale override
    // would hide it.
    std::unique_ptr<ProviderContainer> makeContainer(std::vector<ProviderOverride> extra = {}) {
        extra.push_back(localeProvider.overrideWith([](Ref& ref) { return ref.watch(savedLanguage); }));
        extra.push_back(storageProvider.overrideWithValue(std::make_shared<StorageDataSourceImpl>(storeDir.path())));
        return std::make_unique<ProviderContainer>(std::move(extra));
    }
    // Counts the version check that the new view starts. Wherever a view comes about in another
    // way, through VirerOvuApp or a plain `new`, the test increases `checks` itself, or the wait
    // would end too early.
    std::unique_ptr<WindowsApp> makeApp(ProviderContainer& c) {
        ++checks;
        return std::make_unique<WindowsApp>(c, clock, platform.services());
    }
    // Waits until every application view's version check has ended (against
    // a port where nothing listens), so nothing of it outlives its container.
    void settleVersionCheck() {
        // Both sides are running totals: once a second view has been made, two failure lines are
        // needed, not one. The long limit is there because the line appears only when the
        // connection attempt has really failed.
        EXPECT_TRUE(runLoopUntil([&] { return logCount("ERROR", "Version", "checkAppVersion failed") >= checks; },
                                 std::chrono::seconds(20)));
    }
    // Takes effect before it returns: the tests look at the new page or its texts straight
    // afterwards, without turning the event loop.
    void setLanguage(ProviderContainer& c, const std::string& code) { c.notifier(savedLanguage).setState(code); }

    // Also the test's handle on the outside world: a link is delivered or the tray clicked through
    // this object, and the view reacts through the services it got from it.
    StandinPlatform platform;
    // Application views made so far in this test, and so the number of failed version checks to
    // wait for.
    int checks = 0;
};

TEST_F(RootViewTest, TheApplicationViewShowsTheSavedLanguageOrEnglishForAnUnknownCode) {
    // `shown` is the language the view settles on, which differs from `saved` when the code is
    // unknown: "xx" ends as "en".
    struct Case {
        std::string saved;
        QString shown;
        Qt::LayoutDirection direction;
    };
    // The layout direction belongs to the whole application and survives from one round to the
    // next. Having "my" after "ar" therefore also shows that a left-to-right language switches the
    // direction back.
    for (const Case& c : {Case{"xx", "en", Qt::LeftToRight}, Case{"", "en", Qt::LeftToRight},
                          Case{"ar", "ar", Qt::RightToLeft}, Case{"my", "my", Qt::LeftToRight}}) {
        auto local = makeContainer();
        // Set before the view exists, so this covers the language at start and not a change under
        // open pages.
        setLanguage(*local, c.saved);
        auto app = makeApp(*local);
        EXPECT_EQ(app->languageCode(), c.shown) << c.saved;
        EXPECT_EQ(QApplication::layoutDirection(), c.direction) << c.saved;
        EXPECT_EQ(app->windowTitle(), "Tovra VPN");
        EXPECT_EQ(app->navigator().currentLocation(), "/");
        settleVersionCheck();
        // The view goes while its container is still alive, and the short loop run lets events it
        // left queued be handled before the container goes out of scope at the end of the round.
        app.reset();
        runLoopFor(std::chrono::milliseconds(5));
    }
}

TEST_F(RootViewTest, ALanguageChangeRebuildsThePagesInTheNewLanguage) {
    auto local = makeContainer();
    auto app = makeApp(*local);
    app->navigator().go("/nowhere");
    // An unknown path leads to the error page, which suits this test because its text mixes
    // translated words with the path. After the language change this pointer serves only for
    // comparing addresses.
    auto* before = qobject_cast<ErrorPage*>(app->navigator().currentPage());
    ASSERT_NE(before, nullptr);
    EXPECT_EQ(before->message()->text(), "Page not found: /nowhere");
    setLanguage(*local, "ar");
    auto* after = qobject_cast<ErrorPage*>(app->navigator().currentPage());
    ASSERT_NE(after, nullptr);
    EXPECT_NE(after, before);
    // The path is set apart as a left-to-right run inside the Arabic text.
    EXPECT_EQ(after->message()->text(), AppLocalizations::of().routeNotFound(isolatedValue("/nowhere")));
    EXPECT_NE(after->message()->text(), "Page not found: /nowhere");
    EXPECT_EQ(QApplication::layoutDirection(), Qt::RightToLeft);
    // The rebuild must not count as a navigation: the stack still holds the one path it had
    // before.
    EXPECT_EQ(app->navigator().locations(), QStringList{"/nowhere"});
}

// The pages are built anew in the new language; the language screen keeps
// what was typed in its search, and starts empty when opened again.
TEST_F(RootViewTest, TheLanguageScreenKeepsItsQueryThroughALanguageChange) {
    auto local = makeContainer();
    auto app = makeApp(*local);
    app->resize(393, 752);
    app->show();
    Navigator& nav = app->navigator();
    nav.go("/settings/language");
    auto* before = qobject_cast<LanguageScreen*>(nav.currentPage());
    ASSERT_NE(before, nullptr);
    QTest::keyClicks(shownChild<PixelSearchField>(before, "LanguageSearch")->entry(), "e");
    ASSERT_EQ(before->query(), "e");
    // Taken from the screen's own filter instead of a fixed number, so that adding a language does
    // not break the test. The assertion that follows makes sure that "e" leaves some languages
    // out; otherwise an unfiltered list would pass the row check below.
    const int matching = static_cast<int>(LanguageScreen::filtered("e").size());
    ASSERT_LT(matching, AppLanguage::kCount);
    // Several changes in a row, because the query has to be handed on again at each change, not
    // just at the first one.
    for (const char* code : {"ar", "my", "de"}) {
        SCOPED_TRACE(code);
        setLanguage(*local, code);
        auto* after = qobject_cast<LanguageScreen*>(nav.currentPage());
        ASSERT_NE(after, nullptr);
        EXPECT_EQ(after->query(), "e");
        EXPECT_EQ(shownChild<PixelSearchField>(after, "LanguageSearch")->text(), "e");
        EXPECT_EQ(after->rows().size(), matching);
    }
    // Opened again at once, while the closed one still waits to be deleted.
    nav.go("/settings");
    nav.go("/settings/language");
    auto* fresh = qobject_cast<LanguageScreen*>(nav.currentPage());
    ASSERT_NE(fresh, nullptr);
    // The counterpart of the loop above: a language change carries the query over, while opening
    // the screen anew through navigation does not, even though no event loop ran in between.
    EXPECT_EQ(fresh->query(), "");
    EXPECT_EQ(shownChild<PixelSearchField>(fresh, "LanguageSearch")->text(), "");
    EXPECT_EQ(fresh->rows().size(), AppLanguage::kCount);
}

// Closing hides the window to the tray every time, also right after a click
// in it and whatever focus changes follow; the tray brings it back, into the
// taskbar.
TEST_F(RootViewTest, ClosingHidesTheWindowToTheTrayEveryTime) {
    auto local = makeContainer();
    QWidget window;
    QtWindowService service(&window);
    PlatformServices services = platform.services();
    services.window = &service;
    ++checks;
    auto* app = new WindowsApp(*local, clock, services);
    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(0, 0, 0, 0);
    // The layout makes `app` a child of the window, which would from then on delete it along with
    // itself.
    column->addWidget(app);
    service.setSize(QSize(393, 752));
    service.setSkipTaskbar(false);
    service.show();
    service.focus();
    // From here on a close request is refused and turned into hiding, which is why close() is
    // expected to return false below.
    service.setPreventClose(true);
    ASSERT_TRUE(runLoopUntil([&] { return window.isVisible(); }));
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        // Near the middle of the 393 by 752 view, whose centre is at about (196, 376).
        QTest::mouseClick(app, Qt::LeftButton, Qt::NoModifier, QPoint(196, 400));
        // A click in the window makes it the active one.
        window.activateWindow();
        runLoopFor(2ms);
        EXPECT_FALSE(window.close());
        // What the desktop delivers after the close: activations, focus.
        runLoopFor(10ms);
        window.activateWindow();
        // Sent straight to the window that was just hidden, so that the case does not depend on
        // whether the desktop really delivers a late activation. Such an event must not bring the
        // window back.
        QEvent activate(QEvent::WindowActivate);
        QApplication::sendEvent(&window, &activate);
        runLoopFor(10ms);
        EXPECT_FALSE(window.isVisible());
        EXPECT_TRUE(window.isHidden());
        // Back from the tray: shown, not minimised, in the taskbar.
        emit platform.tray.leftMouseDown();
        ASSERT_TRUE(runLoopUntil([&] { return window.isVisible(); }));
        EXPECT_FALSE(window.isMinimized());
        // A Qt::Tool window normally has no taskbar button, so the flag has to be gone once the
        // window is back.
        EXPECT_FALSE(window.windowFlags().testFlag(Qt::Tool));
    }
    // Deleted by hand, because locals go in reverse order: `service` would be destroyed before
    // `window`, and the window would then delete a view that still holds a pointer to the dead
    // service. Deleting the child first also takes it out of the window, so it is not deleted
    // twice.
    delete app;
    runLoopFor(5ms);
}

TEST_F(RootViewTest, TheRootViewFollowsThePlatformDetection) {
    // Held until the test lets it finish.
    auto release = std::make_shared<PendingResult<bool>>();
    // The coroutine stays suspended at the wait, so the provider keeps loading until the test
    // completes `release`; the value passed to complete() is not used.
    auto held = makeContainer({platformConfigProvider.overrideWith([release](Ref&) -> QCoro::Task<PlatformConfig> {
        co_await *release;
        co_return PlatformConfig(PlatformType::windows);
    })});
    VirerOvuApp root(*held, clock, platform.services());
    EXPECT_EQ(root.shown(), VirerOvuApp::Shown::loading);
    release->complete(true);
    EXPECT_TRUE(runLoopUntil([&] { return root.shown() == VirerOvuApp::Shown::app; }));
    ASSERT_NE(root.windowsApp(), nullptr);
    // The root view made this application view by itself, so its version check is counted here.
    ++checks;

    auto failing = makeContainer({platformConfigProvider.overrideWith([](Ref&) -> QCoro::Task<PlatformConfig> {
        throw std::runtime_error("no platform");
        // Never reached, but needed: the co_return makes the lambda a coroutine, so the exception
        // ends up in the returned task and appears as a failed provider. In a plain function it
        // would be thrown at the caller instead.
        co_return PlatformConfig(PlatformType::windows);
    })});
    setLanguage(*failing, "de");
    VirerOvuApp broken(*failing, clock, platform.services());
    EXPECT_TRUE(runLoopUntil([&] { return broken.shown() == VirerOvuApp::Shown::error; }));
    auto* text = broken.current() ? broken.current()->findChild<QLabel*>("initializationError") : nullptr;
    ASSERT_NE(text, nullptr);
    // Gives the expected German text, independent of the language the view under test has chosen.
    LocalizationScope german(AppLocale("de"));
    EXPECT_EQ(text->text(), german.localizations().initializationError());
}

// Settings whose load is held until the test lets it finish.
class HeldSettings final : public SettingsRepository {
public:
    QCoro::Task<AppSettings> loadSettings() override {
        // A copy held in the coroutine's own frame, which keeps the awaited object alive for as
        // long as the coroutine waits on it.
        const auto wait = release;
        co_await *wait;
        // Read after the wait, so a test may still change `saved` up to the moment it completes
        // `release`.
        co_return saved;
    }
    QCoro::Task<void> saveLocale(std::string) override { co_return; }
    QCoro::Task<void> saveConnectMode(ConnectMode) override { co_return; }
    QCoro::Task<void> saveReceiveBetaUpdates(bool) override { co_return; }

    std::shared_ptr<PendingResult<bool>> release = std::make_shared<PendingResult<bool>>();
    // Begins as the notifier's initial settings, so a test only sets the fields it cares about.
    AppSettings saved = SettingsNotifier::initialSettings();
};

// Until the settings are loaded the root view shows its loading view, also
// once the platform is known; then the application view (or the error view)
// comes up in the saved language, with no language change under its pages.
TEST_F(RootViewTest, TheRootViewWaitsForTheSettingsBeforeItsFirstPage) {
    // One round where the platform is recognised and one where detection fails: both outcomes have
    // to wait for the settings.
    for (const bool detected : {true, false}) {
        SCOPED_TRACE(detected);
        auto held = std::make_shared<HeldSettings>();
        held->saved.locale = "de";
        // Built directly and not with makeContainer, whose locale override would replace the "de"
        // that has to come from the held settings here.
        ProviderContainer local(
            {settingsRepositoryProvider.overrideWithValue(std::shared_ptr<SettingsRepository>(held)),
             storageProvider.overrideWithValue(std::make_shared<StorageDataSourceImpl>(storeDir.path())),
             platformConfigProvider.overrideWith([detected](Ref&) -> QCoro::Task<PlatformConfig> {
                 if (!detected) throw std::runtime_error("no platform");
                 co_return PlatformConfig(PlatformType::windows);
             })});
        VirerOvuApp root(local, clock, platform.services());
        // Long enough for the platform detection to end, which the next line confirms. If the root
        // view is still loading after that, only the settings can be what it waits for.
        runLoopFor(std::chrono::milliseconds(20));
        EXPECT_FALSE(local.read(platformConfigProvider).isLoading());
        EXPECT_EQ(root.shown(), VirerOvuApp::Shown::loading);
        EXPECT_EQ(root.windowsApp(), nullptr);
        held->release->complete(true);
        if (detected) {
            ASSERT_TRUE(runLoopUntil([&] { return root.shown() == VirerOvuApp::Shown::app; }));
            // Counted in this branch only, since the error view starts no version check.
            ++checks;
            ASSERT_NE(root.windowsApp(), nullptr);
            EXPECT_EQ(root.windowsApp()->languageCode(), "de");
            EXPECT_EQ(QApplication::layoutDirection(), Qt::LeftToRight);
            // Waited for inside the round, because `local` is destroyed at its end.
            settleVersionCheck();
        } else {
            ASSERT_TRUE(runLoopUntil([&] { return root.shown() == VirerOvuApp::Shown::error; }));
            auto* text = root.current() ? root.current()->findChild<QLabel*>("initializationError") : nullptr;
            ASSERT_NE(text, nullptr);
            LocalizationScope german(AppLocale("de"));
            EXPECT_EQ(text->text(), german.localizations().initializationError());
        }
    }
}

// Once the loading view has painted, the first page's pictures are decoded
// while the settings still load.
TEST_F(RootViewTest, TheLoadingViewPreparesTheFirstPagesPicturesWhileTheSettingsLoad) {
    auto held = std::make_shared<HeldSettings>();
    ProviderContainer local(
        {settingsRepositoryProvider.overrideWithValue(std::shared_ptr<SettingsRepository>(held)),
         storageProvider.overrideWithValue(std::make_shared<StorageDataSourceImpl>(storeDir.path()))});
    // The picture cache lasts as long as the process.
    for (const QString& picture : SplashScreen::pictures())
        if (PixelImage::isCached(picture))
            GTEST_SKIP() << picture.toStdString() << " is cached already: this case needs a process of its own";
    VirerOvuApp root(local, clock, platform.services());
    root.resize(393, 752);
    // A widget that is never shown is never painted, and it is the painting of the loading view
    // that sets off the decoding.
    root.show();
    EXPECT_TRUE(runLoopUntil([] {
        const QStringList pictures = SplashScreen::pictures();
        return std::all_of(pictures.begin(), pictures.end(), PixelImage::isCached);
    }));
    // Shows that the pictures were decoded ahead of the first page: the settings are still held,
    // so the application view cannot have asked for them.
    EXPECT_EQ(root.shown(), VirerOvuApp::Shown::loading);
    held->release->complete(true);
    ASSERT_TRUE(runLoopUntil([&] { return root.shown() == VirerOvuApp::Shown::app; }));
    ++checks;
}

TEST_F(RootViewTest, TheGatesWrapThePagesOutermostFirst) {
    auto local = makeContainer();
    auto app = makeApp(*local);
    // Limited to direct children, so the match proves that this gate is the outermost one; a
    // search through the whole tree would also find it deeper down.
    auto* forbidden = app->findChild<ForbiddenVersionGate*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_NE(forbidden, nullptr);
    auto* signIn = qobject_cast<DeeplinkAuthGate*>(forbidden->child());
    ASSERT_NE(signIn, nullptr);
    auto* startup = qobject_cast<WindowsStartupGate*>(signIn->child());
    ASSERT_NE(startup, nullptr);
    // Inside the last gate sits the navigator itself, which means that a blocking gate covers
    // whatever page is open.
    EXPECT_EQ(startup->child(), &app->navigator());
    EXPECT_FALSE(forbidden->isBlocking());
    EXPECT_FALSE(signIn->isBlocking());
}

// The exchange goes where nothing listens: the sign-in gate ends with the
// network error, which offers to send the same code again.
TEST_F(RootViewTest, ASignInLinkReachesTheHolderWhetherHandedOverOrGivenAtStart) {
    for (const bool atStart : {false, true}) {
        const QUrl link(atStart ? "virerovu://auth?code=first" : "virerovu://auth?code=later");
        // Has to be set before the view is built, as that is when a start link is looked for; in
        // the other round the link is delivered once the view exists.
        if (atStart) platform.deepLinks.initialLink = link;
        auto local = makeContainer();
        auto app = makeApp(*local);
        auto* signIn = app->findChild<DeeplinkAuthGate*>();
        ASSERT_NE(signIn, nullptr);
        if (!atStart) platform.deepLinks.deliver(link);
        EXPECT_TRUE(runLoopUntil([&] { return local->read(deeplinkAuthProvider).error.has_value(); },
                                 std::chrono::seconds(20)))
            << atStart;
        // mid(5) cuts off the five characters of "code=", so "code=first" leaves "first".
        EXPECT_EQ(local->read(deeplinkAuthProvider).code, link.query().mid(5).toStdString()) << atStart;
        EXPECT_TRUE(signIn->isBlocking()) << atStart;
        EXPECT_NE(signIn->shown(), nullptr) << atStart;
        settleVersionCheck();
    }
}

// An add-key link, given at start or handed over later, opens the add
// screen filled with it over the page the start page led to; nothing is
// added until the user confirms there.
TEST_F(RootViewTest, AnAddKeyLinkOpensTheAddScreenFilledWithTheLink) {
    const auto addKeyLink = [](const QString& key) {
        // The key contains ?, = and # itself. Without the encoding its "#Germany" would become the
        // fragment of the outer link and be lost from the key. The three slashes leave the host
        // empty, so that "/add-key" is the path.
        return QUrl("virerovu:///add-key?key=" + QString::fromUtf8(QUrl::toPercentEncoding(key)));
    };
    const QString key = "vless://11111111-2222-3333-4444-555555555555@example.com:443?type=tcp#Germany";
    const QString other = "vless://11111111-2222-3333-4444-555555555556@example.org:443?type=tcp#France";
    // The three moments at which a link can arrive, seen from the start page; they must all lead
    // to the same stack.
    enum class When { atStart, whileTheStartPageShows, afterIt };
    for (const When when : {When::atStart, When::whileTheStartPageShows, When::afterIt}) {
        SCOPED_TRACE(static_cast<int>(when));
        if (when == When::atStart) platform.deepLinks.initialLink = addKeyLink(key);
        auto local = makeContainer();
        VirerOvuApp root(*local, clock, platform.services());
        ASSERT_TRUE(runLoopUntil([&] { return root.windowsApp() != nullptr; }));
        ++checks;
        root.resize(393, 752);
        root.show();
        Navigator& nav = root.windowsApp()->navigator();
        // The start page leaves by a timer on the test's clock. Advancing before the timer is set
        // would not make it fire, so the test first waits until something is pending.
        ASSERT_TRUE(runLoopUntil([&] { return time->pending() > 0; }));
        if (when == When::whileTheStartPageShows) platform.deepLinks.deliver(addKeyLink(key));
        runLoopFor(std::chrono::milliseconds(5));
        // A link that is already known must not open over the start page; it is kept until that
        // page has moved on.
        EXPECT_EQ(nav.locations(), QStringList{"/"});
        time->advance(SplashScreen::kDelay);
        ASSERT_TRUE(runLoopUntil([&] { return nav.currentLocation() != "/"; }));
        if (when == When::afterIt) {
            // Confirms that the start page led to "/auth" with nothing on top, so the add screen
            // seen below can only come from the link delivered next.
            ASSERT_EQ(nav.locations(), QStringList{"/auth"});
            platform.deepLinks.deliver(addKeyLink(key));
        }
        ASSERT_TRUE(runLoopUntil([&] { return qobject_cast<AddKeyScreen*>(nav.currentPage()) != nullptr; }));
        EXPECT_EQ(nav.locations(), QStringList({"/auth", "/keys/add"}));
        auto* screen = qobject_cast<AddKeyScreen*>(nav.currentPage());
        EXPECT_EQ(screen->linkField()->toPlainText(), key);
        // Gives an add that was started by mistake the time to show up before the key list is
        // checked.
        runLoopFor(std::chrono::milliseconds(5));
        EXPECT_TRUE(local->read(vpnKeysProvider).keys.empty());

        // A second link takes the first one's place; a sign-in or connect
        // link opens no page.
        platform.deepLinks.deliver(addKeyLink(other));
        platform.deepLinks.deliver(QUrl("virerovu://app/connect?key_id=1"));
        runLoopFor(std::chrono::milliseconds(5));
        EXPECT_EQ(nav.locations(), QStringList({"/auth", "/keys/add"}));
        // Fetched again, because the second link may be shown by a new screen; the older pointer
        // is not relied on.
        screen = qobject_cast<AddKeyScreen*>(nav.currentPage());
        ASSERT_NE(screen, nullptr);
        EXPECT_EQ(screen->linkField()->toPlainText(), other);
        settleVersionCheck();
    }
}

// A link that no rule acts on changes nothing, and the log says which link
// it was and why, without the key or code it carries.
TEST_F(RootViewTest, ALinkThatNothingActsOnIsLoggedWithTheReason) {
    auto local = makeContainer();
    VirerOvuApp root(*local, clock, platform.services());
    ASSERT_TRUE(runLoopUntil([&] { return root.windowsApp() != nullptr; }));
    ++checks;
    root.resize(393, 752);
    root.show();
    Navigator& nav = root.windowsApp()->navigator();
    time->advance(SplashScreen::kDelay);
    ASSERT_TRUE(runLoopUntil([&] { return nav.currentLocation() == "/auth"; }));
    // The word after the # serves as a marker: if it turns up in the log, part of the key was
    // written there.
    const QString secret = "vless://11111111-2222-3333-4444-555555555555@example.com:443?type=tcp#Secret";
    const QString encoded = QString::fromUtf8(QUrl::toPercentEncoding(secret));
    // `logged` is a part of the expected line, long enough to identify the reason, not necessarily
    // the whole line.
    struct Case {
        QString link;
        const char* logged;
    };
    const Case cases[] = {
        {"virerovu://add-key?key=" + encoded,
         "Link ignored: virerovu://add-key (query: key): \"add-key\" is its host and its path is empty; the rules "
         "read the path, as in virerovu:///add-key?..."},
        {"virerovu:///add-key?other=1", "Link ignored: virerovu:///add-key (query: other): an add-key link without"},
        {"virerovu://auth?code=", "Link ignored: virerovu://auth (query: code): a sign-in link without a code"},
        {"virerovu://app/connect?key_id=1", "a connect link: recognised, but the client opens nothing for it"},
        {"virerovu://app/settings", "a settings link: recognised, but the client opens nothing for it"},
        {"virerovu://app/nothing#code=abc", "Link ignored: virerovu://app/nothing (fragment: code): its path asks for nothing"},
        {"https://elsewhere.invalid/add-key?key=" + encoded, "not a link of this client"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link.toStdString());
        // A new section for each link, so that the count of 1 refers to this link alone.
        startLogSection();
        platform.deepLinks.deliver(QUrl(c.link));
        EXPECT_TRUE(runLoopUntil([&] { return logCount("INFO", "Deeplink", c.logged) == 1; })) << logText();
        EXPECT_EQ(nav.locations(), QStringList{"/auth"});
        // Names of parameters may be logged, as in "(query: key)", but not their values. "Secret"
        // stands in the keys of the first and last case, "abc" in the code of the fragment case.
        const std::string log = logText();
        EXPECT_EQ(log.find("Secret"), std::string::npos) << log;
        EXPECT_EQ(log.find("abc"), std::string::npos) << log;
    }
    // A link that opens its page is not called ignored.
    startLogSection();
    platform.deepLinks.deliver(QUrl("virerovu:///add-key?key=" + encoded));
    ASSERT_TRUE(runLoopUntil([&] { return qobject_cast<AddKeyScreen*>(nav.currentPage()) != nullptr; }));
    EXPECT_EQ(logCount("INFO", "Deeplink", "Link ignored"), 0);
    settleVersionCheck();
}

TEST_F(RootViewTest, TheApplicationViewRecordsConnectionErrorsForTheRatingPrompt) {
    auto csat = std::make_shared<RecordingCsat>();
    auto local = makeContainer({csatRepositoryProvider.overrideWithValue(std::shared_ptr<CsatRepository>(csat))});
    auto app = makeApp(*local);
    EXPECT_EQ(csat->errors, 0);
    // A key that is not stored ends the attempt with an error at once.
    VpnKey::Fields gone;
    gone.id = "not-stored";
    // Runs the attempt to its end, so that the error state is in place when the next line reads
    // it.
    runTask(local->notifier(connectionProvider).connect(VpnKey(gone)));
    ASSERT_TRUE(local->read(connectionProvider).errorCode().has_value());
    // Exactly one: the attempt may pass through several states, but one error is recorded once.
    EXPECT_EQ(csat->errors, 1);
}

TEST_F(RootViewTest, TheStandaloneErrorViewShowsItsTextEvenForAnUnknownLanguage) {
    // Made without a container or an application view, from a language code alone. The caller owns
    // the returned widget.
    std::unique_ptr<QWidget> view(VirerOvuApp::makeErrorView("zz"));
    auto* text = view->findChild<QLabel*>("initializationError");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(), "Initialization error");
}

// Setup tab, settings, language: a new language keeps the stack as it is,
// with the shell on the tab it showed, and every page shows the new texts.
TEST_F(RootViewTest, ALanguageChangeKeepsTheShellsTabAndTheOpenPages) {
    auto local = makeContainer();
    auto app = makeApp(*local);
    app->resize(393, 752);
    app->show();
    Navigator& nav = app->navigator();
    nav.go("/home");
    // A QPointer turns null when its widget is deleted, so the checks in the loop below notice if
    // a language change replaced the shell or the settings page.
    QPointer<MainShell> shell = qobject_cast<MainShell*>(nav.currentPage());
    ASSERT_NE(shell, nullptr);
    QTest::mouseClick(shell->bottomNav()->tab(BottomNavTab::setup), Qt::LeftButton);
    // The page view has to come to rest first, or the position compared at the end would depend on
    // timing.
    ASSERT_TRUE(runLoopUntil([&] { return !shell->pageView()->isAnimating(); }));
    ASSERT_EQ(shell->selected(), BottomNavTab::setup);
    auto settingsClosed = nav.push("/settings");
    QPointer<SettingsScreen> settings = qobject_cast<SettingsScreen*>(nav.currentPage());
    ASSERT_NE(settings, nullptr);
    auto languageClosed = nav.push("/settings/language");
    // Kept only to compare addresses: the top page must stay the same object through the changes.
    QWidget* language = nav.currentPage();
    const QStringList stack = nav.locations();

    for (const char* code : {"ar", "my", "en"}) {
        SCOPED_TRACE(code);
        setLanguage(*local, code);
        EXPECT_EQ(nav.locations(), stack);
        EXPECT_EQ(nav.currentPage(), language);
        ASSERT_TRUE(settings);
        ASSERT_TRUE(shell);
        EXPECT_EQ(shownChild<PixelActionButton>(settings, "LanguageButton")->text(),
                  QString::fromUtf8(AppLanguage::fromCode(code)->nativeName().data()));
        // The expected label is looked up directly for `code`, so a tab that kept its former text
        // cannot match by way of some shared current language.
        EXPECT_EQ(shell->bottomNav()->tab(BottomNavTab::setup)->text(),
                  lookupAppLocalizations(AppLocale(code))->setupTab());
    }
    nav.pop();
    EXPECT_EQ(nav.currentPage(), settings.data());
    nav.pop();
    ASSERT_EQ(nav.currentPage(), shell.data());
    EXPECT_EQ(shell->selected(), BottomNavTab::setup);
    // The setup tab is at position 1.0, and coming back from the covering pages must find the view
    // there, not at the first tab or halfway.
    EXPECT_DOUBLE_EQ(shell->pageView()->position(), 1.0);
    EXPECT_TRUE(shell->bottomNav()->tab(BottomNavTab::setup)->isSelected());
}


// Builds a state for the table below. A time or an error that is left out stays unset in the
// state, so "connected without a start time" can be expressed too.
VpnConnectionState state(VpnConnectionStatus status, std::optional<std::int64_t> connectedAtMs = std::nullopt,
                         std::optional<VpnErrorCode> error = std::nullopt) {
    VpnConnectionState::Fields fields;
    fields.status = status;
    if (connectedAtMs) fields.connectedAt = DateTime::fromMillisecondsSinceEpoch(*connectedAtMs);
    fields.errorCode = error;
    return VpnConnectionState(fields);
}

TEST(TrackCsatEvents, RecordsTheEndOfAConnectionAndEachNewError) {
    using S = VpnConnectionStatus;
    // A fixed present makes the lengths exact: connected at 40,000 and left at 100,000 gives a
    // session of 60,000 ms, and connected at 99,000 gives 1,000 ms.
    const DateTime now = DateTime::fromMillisecondsSinceEpoch(100'000);
    struct Case {
        const char* name;
        std::optional<VpnConnectionState> previous;
        VpnConnectionState next;
        std::vector<std::chrono::milliseconds> sessions;
        int errors;
    };
    // A session is recorded when the previous state was connected with a start time and the next
    // one is not connected. An error counts when the next state has a code that differs from the
    // previous one: unknown to noLocations adds one, unknown to unknown adds none even though the
    // status changes. Both can happen in a single step, as the last row shows.
    const Case cases[] = {
        {"leaves connected", state(S::connected, 40'000), state(S::reconnecting), {std::chrono::milliseconds(60'000)}, 0},
        {"connected again", state(S::reconnecting), state(S::connected, 90'000), {}, 0},
        {"between connected states", state(S::connected, 40'000), state(S::connected, 40'000), {}, 0},
        {"no connectedAt", state(S::connected), state(S::disconnected), {}, 0},
        {"first error", std::nullopt, state(S::disconnected, {}, VpnErrorCode::unknown), {}, 1},
        {"same error again", state(S::disconnected, {}, VpnErrorCode::unknown),
         state(S::connecting, {}, VpnErrorCode::unknown), {}, 0},
        {"another error", state(S::disconnected, {}, VpnErrorCode::unknown),
         state(S::disconnected, {}, VpnErrorCode::noLocations), {}, 1},
        {"error cleared", state(S::disconnected, {}, VpnErrorCode::unknown), state(S::disconnected), {}, 0},
        {"both", state(S::connected, 99'000), state(S::disconnected, {}, VpnErrorCode::xrayStartFailed),
         {std::chrono::milliseconds(1'000)}, 1},
    };
    for (const auto& c : cases) {
        RecordingCsat csat;
        // An empty `previous` is passed as a null pointer and stands for the first state seen,
        // where an error already counts as new.
        _trackCsatEvents(csat, c.previous ? &*c.previous : nullptr, c.next, now);
        EXPECT_EQ(csat.sessions, c.sessions) << c.name;
        EXPECT_EQ(csat.errors, c.errors) << c.name;
    }
}

}  // namespace
}  // namespace tovra::test
