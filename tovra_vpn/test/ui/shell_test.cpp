/*
 * Follows the app from its splash to the main shell. The splash stays until two seconds of the
 * fixture's clock have passed and the stored keys are known, then gives way to "/home" or "/auth";
 * meanwhile, once there is a key, it has the shell's first pictures decoded. In the shell, taps
 * and swipes move the page view, and the selected tab follows the page's position. The splash
 * cases advance the clock by hand and then run the event loop, so that waiting work can act on the
 * new time. The picture cache is shared by the whole process, so cases that need it empty skip
 * themselves when it is not.
 */
#include "tovra_vpn/core/router/navigator.h"
#include "tovra_vpn/presentation/common/frame/circular_progress.h"
#include "tovra_vpn/presentation/common/styles/app_colors.h"
#include "tovra_vpn/presentation/common/styles/app_fonts.h"
#include "tovra_vpn/presentation/common/styles/pixel_image.h"
#include "tovra_vpn/presentation/mobile/screens/main_shell/main_shell.h"
#include "tovra_vpn/presentation/mobile/screens/main_shell/page_view.h"
#include "tovra_vpn/presentation/mobile/screens/splash/splash_screen.h"
#include "tovra_vpn/presentation/mobile/widgets/app_header.h"
#include "tovra_vpn/presentation/mobile/widgets/bottom_nav.h"
#include "tovra_vpn/data/datasources/local/storage_data_source_impl.h"
#include "tovra_vpn/data/datasources/remote/api_client.h"
#include "tovra_vpn/data/repositories/remote/vpn_keys_repository_impl.h"
#include "tovra_vpn/presentation/providers/keys/vpn_keys_provider.h"
#include "tovra_vpn/presentation/providers/storage_provider.h"
#include "support/run_task.h"
#include "ui_fixture.h"

#include <QApplication>
#include <QFuture>
#include <QPromise>
#include <QTemporaryDir>
#include <QTest>

#include <QCoro/QCoroFuture>

#include <algorithm>
#include <optional>

namespace tovra::test {
namespace {

using namespace std::chrono_literals;

// The first of `pictures` in the picture cache already. The cache lasts as
// long as the process: a case that watches them decoded needs its own then.
std::optional<QString> firstCached(const QStringList& pictures) {
    // Gives the name and not just a yes, so that the skip message can say which picture was found.
    // An empty list gives nullopt.
    for (const QString& picture : pictures)
        if (PixelImage::isCached(picture)) return picture;
    return std::nullopt;
}

class ShellTest : public UiTest {
protected:
    // Makes a navigator on first use and keeps to the same one afterwards, so one test can visit
    // several locations. The result is null when the page there is not a shell, which callers
    // check before using it.
    MainShell* shellAt(const QString& location) {
        Navigator& nav = navigator ? *navigator : makeNavigator();
        nav.go(location);
        QApplication::processEvents();
        return qobject_cast<MainShell*>(nav.currentPage());
    }
};

TEST_F(ShellTest, TheSplashWaitsTwoSecondsOfItsClockThenOpensSignInWithoutKeys) {
    Navigator& nav = makeNavigator();
    nav.go("/");
    ASSERT_NE(qobject_cast<SplashScreen*>(nav.currentPage()), nullptr);
    // One millisecond short of the two seconds. The loop then runs for a moment so that a splash
    // leaving early would be caught, and the next single millisecond must be enough to open
    // sign-in.
    time->advance(1999ms);
    runLoopFor(5ms);
    EXPECT_EQ(nav.currentLocation(), "/");
    time->advance(1ms);
    EXPECT_TRUE(runLoopUntil([&] { return nav.currentLocation() == "/auth"; }));
    // The splash is replaced, not kept under the next page.
    EXPECT_EQ(nav.locations(), QStringList{"/auth"});
}

TEST_F(ShellTest, WithAStoredKeyTheSplashOpensTheMainShell) {
    auto repository = container->read(vpnKeysRepositoryProvider);
    // The key is written through the repository before the provider is first read, so it is found
    // by the provider's own first load.
    runTask(repository->addKey("vless://11111111-2222-3333-4444-555555555555@example.com:443?type=tcp#Germany"));
    // Start-up has begun loading the keys long before the splash decides.
    (void)container->read(vpnKeysProvider);
    // The keys are known before the splash exists, so here the clock is all it waits for.
    ASSERT_TRUE(runLoopUntil([&] { return !container->read(vpnKeysProvider).keys.empty(); }));
    Navigator& nav = makeNavigator();
    nav.go("/");
    // While it shows, the shell's slowest pictures are decoded off the loop.
    EXPECT_TRUE(runLoopUntil([] {
        const QStringList pictures = MainShell::firstPictures();
        return std::all_of(pictures.begin(), pictures.end(), PixelImage::isCached);
    }));
    // The clock moves only after the pictures are cached. Until then the splash is still up, so it
    // cannot have been the shell's own drawing that put them there.
    time->advance(2s);
    EXPECT_TRUE(runLoopUntil([&] { return nav.currentLocation() == "/home"; }));
    EXPECT_NE(qobject_cast<MainShell*>(nav.currentPage()), nullptr);
}

// Without a key the splash opens sign-in, so it decodes nothing ahead until
// a key is stored.
// The client's store in a folder, whose reads of the stored keys wait until
// the test lets them through: a large store on a busy machine.
class HeldKeysStore final : public StorageDataSource {
public:
    // The promise is started but not finished, and that unfinished state is what holds the readers
    // until release().
    explicit HeldKeysStore(const QString& folder) : _real(folder) { _gate.start(); }
    // A second call does nothing, as the promise is finished once only. The flag also lets later
    // reads go past the gate without waiting on it.
    void release() {
        if (!_released) _gate.finish();
        _released = true;
    }
    // Counts reads that met the closed gate. A test waits for this to leave zero before it moves
    // the clock, so that the load is surely hanging by then.
    int heldReads() const { return _heldReads; }

    QCoro::Task<std::optional<std::string>> getString(std::string key) override {
        // Only a string read of the keys' entry is held, and only before release(). Other entries,
        // and all writes, go straight to the real store.
        if (key == VpnKeysRepositoryImpl::kKeysKey && !_released) {
            ++_heldReads;
            // The future lives in the coroutine's frame, so it stays valid while the read is
            // suspended on it.
            QFuture<void> open = _gate.future();
            co_await open;
        }
        auto reading = _real.getString(std::move(key));
        co_return co_await std::move(reading);
    }
    // From here on, the methods pass their arguments along and return the real store's task as it
    // is, adding no wait of their own.
    QCoro::Task<void> setString(std::string key, std::string value) override {
        return _real.setString(std::move(key), std::move(value));
    }
    QCoro::Task<std::optional<bool>> getBool(std::string key) override { return _real.getBool(std::move(key)); }
    QCoro::Task<void> setBool(std::string key, bool value) override { return _real.setBool(std::move(key), value); }
    QCoro::Task<std::optional<std::int64_t>> getInt(std::string key) override { return _real.getInt(std::move(key)); }
    QCoro::Task<void> setInt(std::string key, std::int64_t value) override {
        return _real.setInt(std::move(key), value);
    }
    QCoro::Task<std::optional<std::vector<std::string>>> getStringList(std::string key) override {
        return _real.getStringList(std::move(key));
    }
    QCoro::Task<void> setStringList(std::string key, std::vector<std::string> value) override {
        return _real.setStringList(std::move(key), std::move(value));
    }
    QCoro::Task<std::optional<nlohmann::ordered_json>> getJson(std::string key) override {
        return _real.getJson(std::move(key));
    }
    QCoro::Task<void> setJson(std::string key, nlohmann::ordered_json object) override {
        return _real.setJson(std::move(key), std::move(object));
    }
    QCoro::Task<std::optional<std::vector<nlohmann::ordered_json>>> getJsonList(std::string key) override {
        return _real.getJsonList(std::move(key));
    }
    QCoro::Task<void> setJsonList(std::string key, std::vector<nlohmann::ordered_json> objects) override {
        return _real.setJsonList(std::move(key), std::move(objects));
    }
    QCoro::Task<void> remove(std::string key) override { return _real.remove(std::move(key)); }

private:
    StorageDataSourceImpl _real;
    QPromise<void> _gate;
    bool _released = false;
    int _heldReads = 0;
};

// However long the store takes to say whether a key is stored, the splash
// waits for the answer: with a key, never sign-in.
TEST_F(ShellTest, TheSplashWaitsPastItsTwoSecondsForTheStoresAnswer) {
    for (const bool stored : {true, false}) {
        SCOPED_TRACE(stored ? "a key stored" : "no key stored");
        // The pages go before the container they read from. Both are then built afresh, so nothing
        // loaded in the first pass reaches the second.
        navigator.reset();
        closeContainer();
        QTemporaryDir folder;
        if (stored) {
            // A separate store on the same folder writes the key and is gone at the end of this
            // block, before the held store is opened. What the splash learns therefore comes from
            // the files.
            VpnKeysRepositoryImpl writer(std::make_shared<StorageDataSourceImpl>(folder.path()),
                                         std::make_shared<ApiClient>(BackendConfig{}));
            ASSERT_TRUE(runTask(writer.addKey(
                                    "vless://11111111-2222-3333-4444-555555555555@example.com:443?type=tcp#Germany"))
                            .first);
        }
        auto store = std::make_shared<HeldKeysStore>(folder.path());
        // Holds just the storage override. The store is named by its interface type, as that is
        // what the provider deals in, while the test keeps its own pointer for release() and
        // heldReads().
        container = std::make_unique<ProviderContainer>(
            std::vector<ProviderOverride>{storageProvider.overrideWithValue(std::shared_ptr<StorageDataSource>(store))});
        (void)container->read(vpnKeysProvider);
        Navigator& nav = makeNavigator();
        nav.go("/");
        // Without this the clock could run out before the keys' read had begun, and the case would
        // no longer show a splash waiting on the store.
        ASSERT_TRUE(runLoopUntil([&] { return store->heldReads() > 0; }));
        time->advance(2s);
        runLoopFor(20ms);
        // Twelve seconds have now passed in all, well past the two, so staying on "/" can be put
        // down to the missing answer alone.
        time->advance(10s);
        runLoopFor(20ms);
        EXPECT_EQ(nav.currentLocation(), "/");
        auto* splash = qobject_cast<SplashScreen*>(nav.currentPage());
        ASSERT_NE(splash, nullptr);
        // Its spinner keeps turning meanwhile.
        EXPECT_TRUE(splash->findChild<CircularProgress*>());
        // The time is long over, so the answer by itself must now move the splash on, with no
        // further advance of the clock.
        store->release();
        const QString expected = stored ? QStringLiteral("/home") : QStringLiteral("/auth");
        EXPECT_TRUE(runLoopUntil([&] { return nav.currentLocation() == expected; }));
        EXPECT_EQ(nav.locations(), QStringList{expected});
        // Nothing decides a second time.
        time->advance(5s);
        runLoopFor(20ms);
        EXPECT_EQ(nav.locations(), QStringList{expected});
        // The container goes before its store's folder.
        navigator.reset();
        closeContainer();
    }
}

TEST_F(ShellTest, TheSplashDecodesTheShellsPicturesOnceAKeyIsStored) {
    const auto allCached = [] {
        const QStringList pictures = MainShell::firstPictures();
        return std::all_of(pictures.begin(), pictures.end(), PixelImage::isCached);
    };
    if (const auto cached = firstCached(MainShell::firstPictures()))
        GTEST_SKIP() << cached->toStdString() << " is cached already: this case needs a process of its own";
    (void)container->read(vpnKeysProvider);
    Navigator& nav = makeNavigator();
    nav.go("/");
    // Real time passes here but the fixture's clock stands still, so the splash stays up with no
    // key stored.
    runLoopFor(50ms);
    for (const QString& picture : MainShell::firstPictures()) EXPECT_FALSE(PixelImage::isCached(picture));
    // Added through the provider's notifier, so the keys change under a splash already on screen.
    // The clock is never advanced in this case, so the decoding that follows happens without the
    // shell being opened.
    EXPECT_TRUE(runTask(container->notifier(vpnKeysProvider)
                            .addKey("vless://11111111-2222-3333-4444-555555555555@example.com:443?type=tcp#Germany")));
    EXPECT_TRUE(runLoopUntil(allCached));
}

// What the splash decodes ahead are pictures the shell's pages draw at once.
TEST_F(ShellTest, ThePicturesDecodedAheadOfTheShellAreOnesItDraws) {
    // An empty list would let the loop below pass without checking anything.
    ASSERT_FALSE(MainShell::firstPictures().isEmpty());
    if (const auto cached = firstCached(MainShell::firstPictures()))
        GTEST_SKIP() << cached->toStdString() << " is cached already: this case needs a process of its own";
    // Goes straight to the shell with no splash before it, so pictures found in the cache
    // afterwards were put there by the shell.
    ASSERT_NE(shellAt("/home"), nullptr);
    for (const QString& picture : MainShell::firstPictures()) {
        // Asked before load(), which might itself fill the cache and so hide a picture the shell
        // does not draw.
        EXPECT_TRUE(PixelImage::isCached(picture)) << picture.toStdString();
        EXPECT_FALSE(PixelImage::load(picture).isNull()) << picture.toStdString();
    }
}

TEST_F(ShellTest, ASplashThatIsGoneDecidesNothing) {
    Navigator& nav = makeNavigator();
    nav.go("/");
    // Leaves the splash before its time is up. The three seconds that follow pass the moment at
    // which it would have decided, and the page list must stay as it is.
    nav.go("/my-devices");
    runLoopFor(5ms);
    time->advance(3s);
    runLoopFor(10ms);
    EXPECT_EQ(nav.locations(), QStringList{"/my-devices"});
}

TEST_F(ShellTest, TheSplashShowsItsLogoTitleAndColour) {
    Navigator& nav = makeNavigator();
    nav.go("/");
    QApplication::processEvents();
    const QImage shot = grabImage(*nav.currentPage());
    EXPECT_EQ(shot.pixel(5, 5), AppColors::surfaceBlue);
    const auto* title = nav.currentPage()->findChild<QWidget*>("title");
    ASSERT_NE(title, nullptr);
    // The page is 393 px wide, so its middle is at 196.5. Two pixels either way allow for
    // whole-pixel placing.
    EXPECT_NEAR(title->geometry().center().x(), 393 / 2.0, 2);
    EXPECT_DOUBLE_EQ(AppFonts::pixelSize(SplashScreen::titleFont()), 32);
}

TEST_F(ShellTest, EachPathOpensTheShellOnItsPageWithItsTabSelected) {
    for (const auto& [location, tab] : {std::pair{QString("/home"), BottomNavTab::vpn},
                                        std::pair{QString("/setup"), BottomNavTab::setup}}) {
        MainShell* shell = shellAt(location);
        ASSERT_NE(shell, nullptr);
        EXPECT_EQ(shell->selected(), tab);
        EXPECT_EQ(shell->pageView()->currentPage(), pageOf(tab));
        EXPECT_EQ(shell->bottomNav()->current(), tab);
        EXPECT_TRUE(shell->bottomNav()->tab(tab)->isSelected());
        // A left edge of 0 means the page fills the view at once, not part way through a slide.
        EXPECT_EQ(shell->pageView()->page(pageOf(tab))->geometry().left(), 0);
    }
}

TEST_F(ShellTest, TappingTheOtherTabSlidesThePagesAndTheSelectionFollowsThePage) {
    MainShell* shell = shellAt("/home");
    ASSERT_NE(shell, nullptr);
    // The selected tab does nothing.
    QTest::mouseClick(shell->bottomNav()->tab(BottomNavTab::vpn), Qt::LeftButton);
    // With the first page already shown, a tap on its own tab must not start a slide, not even one
    // that goes nowhere.
    EXPECT_FALSE(shell->pageView()->isAnimating());
    QTest::mouseClick(shell->bottomNav()->tab(BottomNavTab::setup), Qt::LeftButton);
    EXPECT_TRUE(shell->pageView()->isAnimating());
    // Not selected by the tap itself.
    EXPECT_EQ(shell->selected(), BottomNavTab::vpn);
    // The selection is read after the slide has ended, as it comes from where the page is and not
    // from the tap.
    EXPECT_TRUE(runLoopUntil([&] { return !shell->pageView()->isAnimating(); }));
    EXPECT_EQ(shell->selected(), BottomNavTab::setup);
    EXPECT_TRUE(shell->bottomNav()->tab(BottomNavTab::setup)->isSelected());
    EXPECT_FALSE(shell->bottomNav()->tab(BottomNavTab::vpn)->isSelected());
    // The position is counted in pages: 0.0 is the first page at rest, 1.0 the second.
    EXPECT_DOUBLE_EQ(shell->pageView()->position(), 1.0);
}

// Drags across the page view from `from` by `dx` in small steps.
void drag(QWidget* view, QPoint from, int dx, bool release = true) {
    QTest::mousePress(view, Qt::LeftButton, {}, from);
    const int steps = 10;
    // Multiplying before dividing keeps the last step exact. For a dx of -235 the steps run -23,
    // -47 and so on to -235, where dividing first would stop at -230.
    for (int i = 1; i <= steps; ++i) {
        QMouseEvent move(QEvent::MouseMove, QPointF(from + QPoint(dx * i / steps, 0)),
                         view->mapToGlobal(QPointF(from + QPoint(dx * i / steps, 0))), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        // The event is built by hand so that it says the left button is down during the move, as
        // in a real drag.
        QApplication::sendEvent(view, &move);
        // Ten waits of 30 ms spread the drag over some 300 ms, so its speed is that of a hand and
        // not of a jump.
        QTest::qWait(30);
    }
    // With release false the button stays down, and the caller has to carry on the drag and let go
    // itself.
    if (release) QTest::mouseRelease(view, Qt::LeftButton, {}, from + QPoint(dx, 0));
}

TEST_F(ShellTest, SwipesMoveThePagesAndTheSelectionEndsWhereThePageEnds) {
    MainShell* shell = shellAt("/home");
    ASSERT_NE(shell, nullptr);
    PageView* view = shell->pageView();
    // Starting 100 px right of the centre leaves room to go left: in a view 393 px wide that is x
    // 296, and a drag of seven tenths, 275 px, still ends inside it at 21.
    const QPoint middle(view->width() / 2 + 100, view->height() / 2);
    // Past half way, still held: the page under the middle is reported.
    drag(view, middle, -(view->width() * 6 / 10), false);
    // The button is still down here, so the selection changes during the drag and does not wait
    // for the page to settle.
    EXPECT_EQ(shell->selected(), BottomNavTab::setup);
    // Back short of half way and let go slowly: it settles on the home page.
    QMouseEvent back(QEvent::MouseMove, QPointF(middle - QPoint(view->width() / 5, 0)),
                     view->mapToGlobal(QPointF(middle - QPoint(view->width() / 5, 0))), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(view, &back);
    // The pause lets the movement die away before the release, so that position and not speed
    // decides where the page settles. The finger is a fifth of the width from its start, short of
    // half.
    QTest::qWait(200);
    QTest::mouseRelease(view, Qt::LeftButton, {}, middle - QPoint(view->width() / 5, 0));
    EXPECT_TRUE(runLoopUntil([&] { return !view->isAnimating(); }));
    EXPECT_DOUBLE_EQ(view->position(), 0.0);
    EXPECT_EQ(shell->selected(), BottomNavTab::vpn);

    // A whole swipe turns the page.
    drag(view, middle, -(view->width() * 7 / 10));
    // Both are asked for, because a view at rest on the first page is not animating either.
    EXPECT_TRUE(runLoopUntil([&] { return !view->isAnimating() && view->position() == 1.0; }));
    EXPECT_EQ(shell->selected(), BottomNavTab::setup);
}

TEST_F(ShellTest, RightToLeftPutsTheFirstPageAndTabAtTheRight) {
    QApplication::setLayoutDirection(Qt::RightToLeft);
    MainShell* shell = shellAt("/home");
    ASSERT_NE(shell, nullptr);
    const QRect vpn = shell->bottomNav()->tab(BottomNavTab::vpn)->geometry();
    const QRect setup = shell->bottomNav()->tab(BottomNavTab::setup)->geometry();
    EXPECT_GT(vpn.left(), setup.left());
    // A jump has no slide, so the pages' places can be read straight away.
    shell->pageView()->jumpToPage(1);
    // The second page comes in from the left; the first leaves to the right.
    EXPECT_EQ(shell->pageView()->page(1)->geometry().left(), 0);
    // Left-to-right, the first page would be one width to the left, at a negative x. Here it must
    // be one width to the right.
    EXPECT_EQ(shell->pageView()->page(0)->geometry().left(), shell->pageView()->width());
}

TEST_F(ShellTest, TheHeaderAndTheTabsAreDrawnInTheLooksColours) {
    MainShell* shell = shellAt("/home");
    ASSERT_NE(shell, nullptr);
    EXPECT_EQ(shell->header()->height(), AppHeader::kHeight);
    EXPECT_EQ(shell->bottomNav()->height(), BottomNav::kHeight);
    const QImage header = grabImage(*shell->header());
    EXPECT_EQ(header.pixel(3, 3), AppColors::windowNavy);
    const QImage bar = grabImage(*shell->bottomNav());
    EXPECT_EQ(bar.pixel(100, 0), AppColors::bevelLight);
    EXPECT_EQ(bar.pixel(0, 40), AppColors::bevelLight);
    EXPECT_EQ(bar.pixel(100, 2), AppColors::faceGrey);
    // Tabs: 16 px in, 50 px high, sharing the width with a 20 px gap.
    const QRect vpn = shell->bottomNav()->tab(BottomNavTab::vpn)->geometry();
    const QRect setup = shell->bottomNav()->tab(BottomNavTab::setup)->geometry();
    EXPECT_EQ(vpn.topLeft(), QPoint(16, 16));
    EXPECT_EQ(vpn.height(), 50);
    // The room for the tabs is 393 - 32 - 20 = 341 px, which is odd, so each gets 170 and the
    // spare pixel widens the gap to 21. The first tab covers 16 to 185 and the second starts at
    // 207.
    EXPECT_EQ(setup.left() - vpn.right() - 1, 20 + ((393 - 32 - 20) % 2));
    // QRect::right() is the last column inside: 207 + 170 - 1 = 376, which is also 393 - 16 - 1.
    EXPECT_EQ(setup.right(), 393 - 16 - 1);
    // Raised: light top-left outer edge, dark bottom-right; sunken: reversed.
    const QImage raised = grabImage(*shell->bottomNav()->tab(BottomNavTab::setup));
    EXPECT_EQ(raised.pixel(0, 10), AppColors::bevelLight);
    EXPECT_EQ(raised.pixel(raised.width() - 1, 10), AppColors::bevelDark);
    EXPECT_EQ(raised.pixel(2, 10), AppColors::sunkenLight);
    const QImage sunken = grabImage(*shell->bottomNav()->tab(BottomNavTab::vpn));
    EXPECT_EQ(sunken.pixel(0, 10), AppColors::bevelDark);
    EXPECT_EQ(sunken.pixel(sunken.width() - 1, 10), AppColors::bevelLight);
    EXPECT_EQ(sunken.pixel(2, 10), AppColors::bevelShadow);
    EXPECT_EQ(shell->bottomNav()->tab(BottomNavTab::vpn)->text(), "VPN");
    // Compared with the localised text and not a literal, so the check holds in whichever language
    // the tests run.
    EXPECT_EQ(shell->bottomNav()->tab(BottomNavTab::setup)->text(), AppLocalizations::of().setupTab());
}

}  // namespace
}  // namespace tovra::test
