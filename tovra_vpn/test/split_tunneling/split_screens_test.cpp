// The split-tunnelling pages over the real holder and store: introduction,
// settings, the application and site lists, and the setup menu's adapter.
#include "split_ui_fixture.h"

#include "async/start_detached.h"
#include "support/run_task.h"
#include "tovra_vpn/presentation/common/frame/header_back_button.h"
#include "tovra_vpn/presentation/common/frame/page_frame.h"
#include "tovra_vpn/presentation/common/styles/app_colors.h"
#include "tovra_vpn/presentation/common/widgets/dialog_route.h"
#include "tovra_vpn/presentation/common/widgets/pixel_action_button.h"
#include "tovra_vpn/presentation/common/widgets/w95_toggle.h"
#include "tovra_vpn/presentation/mobile/screens/setup/split_tunneling_menu_source.h"
#include "tovra_vpn/presentation/mobile/screens/split_tunneling/app_avatar.h"
#include "tovra_vpn/presentation/mobile/screens/split_tunneling/bypass_list_row.h"
#include "tovra_vpn/presentation/mobile/screens/split_tunneling/split_tunneling_app_list_screen.h"
#include "tovra_vpn/presentation/mobile/screens/split_tunneling/split_tunneling_screen.h"
#include "tovra_vpn/presentation/mobile/screens/split_tunneling/split_tunneling_settings_screen.h"
#include "tovra_vpn/presentation/mobile/screens/split_tunneling/split_tunneling_site_list_screen.h"
#include "tovra_vpn/presentation/mobile/screens/split_tunneling/windows_app_picker_screen.h"
#include "tovra_vpn/presentation/providers/keys/vpn_capabilities_provider.h"
#include "tovra_vpn/testing/shown_child.h"

#include <QApplication>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>

namespace tovra::test {
namespace {

// Drives the pages by clicks and keys and checks both what they show and what the holder's state
// says. The helpers run the event loop until something appears, since pages, dialogs and stored
// changes arrive later than the click that causes them. Restarting the container between steps
// shows which values came from the store.
class SplitScreensTest : public SplitUiTest {
protected:
    // Waits for a page of type T to be on top. The pointer is set inside the condition, so it is
    // null when the wait runs out, and the caller has to check it before use.
    template <typename T>
    T* page() {
        T* found = nullptr;
        runLoopUntil([&] { return (found = top<T>()) != nullptr; });
        return found;
    }
    // Hidden rows are passed over, so null means that no such row is shown. The removal checks
    // below rely on that.
    BypassListRow* row(const QList<BypassListRow*>& rows, const QString& text) {
        for (auto* candidate : rows)
            if (candidate->text() == text && candidate->isVisible()) return candidate;
        return nullptr;
    }
    // Keeps the order of the rows, so comparing the result with a list checks the sorting as well
    // as the content.
    QStringList texts(const QList<BypassListRow*>& rows) {
        QStringList out;
        for (auto* candidate : rows)
            if (candidate->isVisible()) out << candidate->text();
        return out;
    }
    // Null when no dialog opens in time, as with page().
    DialogRoute* dialog() {
        DialogRoute* route = nullptr;
        runLoopUntil([&] { return (route = DialogRoute::topmost(navigator.get())) != nullptr; });
        return route;
    }
    // Runs the loop until the holder's state satisfies `check`.
    bool stateIs(const std::function<bool(const SplitTunnelingState&)>& check) {
        // The state is read anew on each turn of the loop, so a change that lands later is still
        // seen.
        return runLoopUntil([&] { return check(state()); });
    }
};

TEST_F(SplitScreensTest, IntroductionSaysWhatCanBypassAndTheSettingsShowTheSectionsOfThePlatform) {
    // One set of capabilities with the text and the rows it must lead to: `apps` and `sites` say
    // whether the settings page shows that row.
    struct Case {
        VpnCapabilities capabilities;
        QString description;
        bool apps, sites;
    };
    const Case cases[] = {
        {{SplitTunnelingAppId::exeName, true}, "Select which apps and websites will bypass the VPN", true, true},
        {{SplitTunnelingAppId::packageName, false}, "Select which apps will bypass the VPN", true, false},
        {{SplitTunnelingAppId::none, true}, "Select which websites will bypass the VPN", false, true},
    };
    for (const Case& c : cases) {
        // The capabilities are replaced in a new container for each case, so nothing read under
        // the previous case is left in it.
        restartWithTable({vpnCapabilitiesProvider.overrideWithValue(c.capabilities)});
        open("/split-tunneling");
        auto* intro = page<SplitTunnelingScreen>();
        ASSERT_NE(intro, nullptr);
        EXPECT_EQ(intro->description(), c.description);
        navigator->go("/split-tunneling/apps");
        auto* settings = page<SplitTunnelingSettingsScreen>();
        ASSERT_NE(settings, nullptr);
        // A row the platform lacks must not be shown at all: with SplitTunnelingAppId::none the
        // site row is there and the application row is not.
        EXPECT_EQ(shownChild<QWidget>(settings, "AppsRow") != nullptr, c.apps) << c.description.toStdString();
        EXPECT_EQ(shownChild<QWidget>(settings, "SitesRow") != nullptr, c.sites) << c.description.toStdString();
    }
    // Neither: the router keeps the pages away.
    splitTunnelingAvailable = false;
    open("/split-tunneling/apps");
    EXPECT_EQ(navigator->currentLocation(), "/home");
}

TEST_F(SplitScreensTest, TheIntroductionGivesWayToTheSettingsAndBackReturnsBehindIt) {
    open("/settings");
    // Pushed on top of /settings, so there is a page to come back to once the introduction has
    // gone.
    startDetached(navigator->push("/split-tunneling"), "push intro");
    auto* intro = page<SplitTunnelingScreen>();
    ASSERT_NE(intro, nullptr);
    tap(shownChild<PixelActionButton>(intro, "AddButton"));
    ASSERT_NE(page<SplitTunnelingSettingsScreen>(), nullptr);
    // Two locations, not three: the button puts the settings in the place of the introduction, so
    // Back leads straight to /settings.
    EXPECT_EQ(navigator->locations(), (QStringList{"/settings", "/split-tunneling/apps"}));
    auto* frame = qobject_cast<PageFrame*>(top<SplitTunnelingSettingsScreen>()->content());
    ASSERT_NE(frame, nullptr);
    tap(shownChild<QWidget>(frame, "BackButton"));
    ASSERT_TRUE(runLoopUntil([&] { return navigator->locations() == QStringList{"/settings"}; }));
}

TEST_F(SplitScreensTest, TheMenuShowsTheIntroductionOnceThroughTheHolder) {
    waitLoaded();
    auto source = container->read(splitTunnelingMenuSourceProvider);
    ASSERT_NE(source, nullptr);
    // The flags are read only after loading has ended; before that they could not be told from
    // defaults.
    runTask(source->loaded());
    EXPECT_FALSE(source->introSeen());
    EXPECT_FALSE(source->hasApps());
    runTask(source->markIntroSeen());
    EXPECT_TRUE(source->introSeen());
    // False puts the application in the routed list and leaves the bypassed one empty, so
    // hasApps() has to look at both.
    runTask(holder().setAppBypass("a.exe", false));  // a routed application counts
    EXPECT_TRUE(source->hasApps());

    restartWithTable();
    // Read again from the new container, since the earlier source belongs to the one before the
    // restart. What it reports now can only come from the store.
    auto again = container->read(splitTunnelingMenuSourceProvider);
    runTask(again->loaded());
    EXPECT_TRUE(again->introSeen());
    EXPECT_TRUE(again->hasApps());
}

TEST_F(SplitScreensTest, SwitchesStoreAtOnceAndApplyAtOnceOnlyAfterEnable) {
    open("/split-tunneling/apps");
    waitLoaded();
    auto* settings = page<SplitTunnelingSettingsScreen>();
    tap(shownChild<W95Toggle>(settings, "EnabledToggle"));
    ASSERT_TRUE(stateIs([](const auto& s) { return s.enabled; }));

    // Cancel, and a tap on the dimmed page, leave it off.
    tap(shownChild<W95Toggle>(settings, "ApplyImmediatelyToggle"));
    DialogRoute* route = dialog();
    ASSERT_NE(route, nullptr);
    // This dialog wants an answer, so the click beside the form below must leave the same route on
    // top.
    EXPECT_FALSE(route->barrierDismissible());
    QTest::mouseClick(route, Qt::LeftButton, {}, QPoint(20, 700));
    QApplication::processEvents();
    EXPECT_EQ(DialogRoute::topmost(navigator.get()), route);
    tap(route->findChild<PixelActionButton*>("CancelButton"));
    ASSERT_TRUE(runLoopUntil([&] { return DialogRoute::topmost(navigator.get()) == nullptr; }));
    // Waiting for a state that must not change would prove nothing, so the loop runs a little
    // longer to let a late write show itself before the check.
    runLoopFor(std::chrono::milliseconds(20));
    EXPECT_FALSE(state().applyImmediately);

    // The page is taken from the navigator again after the dialog has closed.
    settings = top<SplitTunnelingSettingsScreen>();
    tap(shownChild<W95Toggle>(settings, "ApplyImmediatelyToggle"));
    route = dialog();
    ASSERT_NE(route, nullptr);
    tap(route->findChild<PixelActionButton*>("EnableButton"));
    ASSERT_TRUE(stateIs([](const auto& s) { return s.applyImmediately; }));

    // Off never asks.
    tap(shownChild<W95Toggle>(top<SplitTunnelingSettingsScreen>(), "ApplyImmediatelyToggle"));
    // Switching off goes straight to the state. The check after it shows that no dialog was opened
    // on the way.
    ASSERT_TRUE(stateIs([](const auto& s) { return !s.applyImmediately; }));
    EXPECT_EQ(DialogRoute::topmost(navigator.get()), nullptr);

    restartWithTable();
    waitLoaded();
    // Both switches were on at some time, but the last stored value counts: enabled stayed on,
    // apply-at-once was turned off again.
    EXPECT_TRUE(state().enabled);
    EXPECT_FALSE(state().applyImmediately);
}

TEST_F(SplitScreensTest, ApplicationsAreAddedSwitchedAndRemovedAndFoundAgainAfterARestart) {
    programs = {{1, R"(C:\Apps\Zed\zed.exe)"}, {2, R"(C:\Apps\Alpha\Alpha.exe)"}, {3, R"(C:\Apps\Beta\beta.exe)"}};
    // Only Alpha gets an icon, so one stored icon is expected for two added applications, and Zed
    // has to fall back to its letter.
    iconSides = {{"Alpha", 16}};
    restartWithTable();
    waitLoaded();
    runTask(holder().setEnabled(true));
    open("/split-tunneling/apps");
    // Opened over the settings page, with the list still empty, so the empty state can be seen
    // before anything is added.
    startDetached(navigator->push("/split-tunneling/app-list/bypassed"), "push list");
    auto* list = page<SplitTunnelingAppListScreen>();
    ASSERT_NE(list, nullptr);
    EXPECT_NE(list->findChild<QWidget*>("EmptyState"), nullptr);

    tap(shownChild<PixelActionButton>(list, "AddButton"));
    auto* picker = page<WindowsAppPickerScreen>();
    ASSERT_NE(picker, nullptr);
    // Loaded alone is not enough: the rows must exist too, or the search below would find nothing
    // to tick.
    ASSERT_TRUE(runLoopUntil([&] { return picker->isLoaded() && !picker->findChildren<QWidget*>("ProcRow").isEmpty(); }));
    // Ticked in the order Zed, Alpha: they come back in the list's order.
    for (const char* name : {"Zed", "Alpha"}) {
        // The rows are collected anew for each name, because a tick may change them. The first
        // painted text in a row is the program's name.
        for (auto* procRow : picker->findChildren<QWidget*>("ProcRow"))
            if (procRow->isVisible() && procRow->findChildren<PaintedText*>().front()->text() == name) {
                tap(procRow);
                break;
            }
        QApplication::processEvents();
    }
    // The picker holds file names in small letters, so C:\Apps\Alpha\Alpha.exe is selected as
    // alpha.exe. A set has its own order, so this says nothing about the order of the ticks.
    EXPECT_EQ(picker->selected(), (std::set<QString>{"zed.exe", "alpha.exe"}));
    tap(shownChild<PixelActionButton>(picker, "AddButton"));
    // Labels and icons are waited for together, so the checks that follow don't run on a state
    // that has only part of them.
    ASSERT_TRUE(stateIs([](const auto& s) { return s.appLabels.size() == 2 && s.appIcons.size() == 1; }));
    // The stored name keeps the capitals of the file, unlike the selection, and Alpha comes before
    // zed although Zed was ticked first.
    EXPECT_EQ(state().bypassedApps, (std::vector<std::string>{"Alpha.exe", "zed.exe"}));
    EXPECT_EQ(state().appLabels.at("Alpha.exe"), "Alpha");

    list = page<SplitTunnelingAppListScreen>();
    ASSERT_TRUE(runLoopUntil([&] { return texts(list->rows()) == QStringList{"Alpha", "Zed"}; }));
    // The stored icon is shown; the one without shows its letter.
    auto avatars = list->content()->findChildren<AppAvatar*>();
    ASSERT_EQ(avatars.size(), 2);
    EXPECT_TRUE(avatars[0]->hasImage());
    EXPECT_EQ(avatars[1]->letter(), "Z");

    // Switch one to the tunnel: it stays listed, the settings count drops.
    tap(row(list->rows(), "Zed")->toggle());
    ASSERT_TRUE(stateIs([](const auto& s) { return s.routedApps == std::vector<std::string>{"zed.exe"}; }));
    list = page<SplitTunnelingAppListScreen>();
    // The row is looked up on each turn and may be null for a moment, so it is tested before its
    // switch is read.
    ASSERT_TRUE(runLoopUntil([&] { auto* r = row(list->rows(), "Zed"); return r && !r->toggle()->value(); }));
    EXPECT_EQ(texts(list->rows()).size(), 2);

    // Restart: a new container over the same store finds them again.
    restartWithTable();
    waitLoaded();
    open("/split-tunneling/app-list/bypassed");
    list = page<SplitTunnelingAppListScreen>();
    // Alpha is now bypassed and Zed routed, yet the page merges the two stored lists into one
    // sorted by name.
    ASSERT_TRUE(runLoopUntil([&] { return texts(list->rows()) == QStringList{"Alpha", "Zed"}; }));
    EXPECT_TRUE(row(list->rows(), "Alpha")->toggle()->value());
    EXPECT_FALSE(row(list->rows(), "Zed")->toggle()->value());

    // Remove: select, remove; the last one with no site turns the switch off.
    for (const QString name : {"Alpha", "Zed"}) {
        // Alpha is removed from the bypassed list and Zed from the routed one, so the loop covers
        // both.
        list = top<SplitTunnelingAppListScreen>();
        ASSERT_TRUE(runLoopUntil([&] { return row(list->rows(), name) != nullptr; }));
        // A click on the text selects the row, while a click on the switch would change the
        // application's way. Only the selected row offers the remove button.
        QTest::mouseClick(row(list->rows(), name)->findChild<QWidget*>("RowText"), Qt::LeftButton);
        ASSERT_TRUE(runLoopUntil([&] {
            // Page and row are fetched anew on each turn, so a row rebuilt on selection does not
            // leave an old pointer behind. The button must be visible, not merely present.
            auto* r = row(top<SplitTunnelingAppListScreen>()->rows(), name);
            return r && r->findChild<PixelActionButton*>("RemoveButton") && r->findChild<PixelActionButton*>("RemoveButton")->isVisible();
        }));
        tap(row(top<SplitTunnelingAppListScreen>()->rows(), name)->findChild<PixelActionButton*>("RemoveButton"));
        ASSERT_TRUE(runLoopUntil([&] { return row(top<SplitTunnelingAppListScreen>()->rows(), name) == nullptr; }));
    }
    // The feature was enabled at the start of this test, so finding it off here is a real change
    // made by the last removal. The labels go with their applications.
    ASSERT_TRUE(stateIs([](const auto& s) { return !s.hasApps() && !s.enabled && s.appLabels.empty(); }));
    EXPECT_NE(top<SplitTunnelingAppListScreen>()->findChild<QWidget*>("EmptyState"), nullptr);
}

TEST_F(SplitScreensTest, TappingTheSelectedRowHidesRemoveAndAnotherRowTakesTheSelection) {
    waitLoaded();
    runTask(holder().setBypassedApps({"a.exe", "b.exe"}));
    open("/split-tunneling/app-list/bypassed");
    auto current = [&] { return top<SplitTunnelingAppListScreen>(); };
    // Gathers all selected rows rather than the first, so comparing with a single name also shows
    // that no second row is selected.
    auto selected = [&] {
        QStringList out;
        for (auto* r : current()->rows())
            if (r->isVisible() && r->isSelected()) out << r->text();
        return out;
    };
    const auto click = [&](const QString& name) {
        QTest::mouseClick(row(current()->rows(), name)->findChild<QWidget*>("RowText"), Qt::LeftButton);
        runLoopFor(std::chrono::milliseconds(5));
    };
    click("a.exe");
    EXPECT_EQ(selected(), QStringList{"a.exe"});
    click("b.exe");
    EXPECT_EQ(selected(), QStringList{"b.exe"});
    // The second click on the selected row clears the selection and does not pass it to another
    // row.
    click("b.exe");
    EXPECT_TRUE(selected().isEmpty());
}

// The add-site window is as high as its form: typing (which brings the
// "X") shows no scroll bar; a long address scrolls in its field with the
// caret. Only a window too low for the form scrolls it.
TEST_F(SplitScreensTest, TheAddSiteWindowShowsNoScrollBarWhileTyping) {
    waitLoaded();
    open("/split-tunneling/site-list");
    ASSERT_NE(page<SplitTunnelingSiteListScreen>(), nullptr);
    tap(shownChild<PixelActionButton>(top<SplitTunnelingSiteListScreen>(), "AddButton"));
    DialogRoute* route = dialog();
    ASSERT_NE(route, nullptr);
    auto* field = route->findChild<QLineEdit*>("SiteField");
    ASSERT_NE(field, nullptr);
    QApplication::setActiveWindow(navigator.get());
    field->setFocus();
    // A scroll area owns its bars even when they are hidden, so only the visible ones are counted.
    const auto visibleBars = [&] {
        int count = 0;
        for (auto* bar : route->findChildren<QScrollBar*>())
            if (bar->isVisible()) ++count;
        return count;
    };
    const auto settle = [] { runLoopFor(std::chrono::milliseconds(20)); };
    // Where the caret is drawn: the field scrolls its text as it paints.
    const auto caret = [&] {
        field->repaint();
        return field->inputMethodQuery(Qt::ImCursorRectangle).toRect();
    };
    settle();
    EXPECT_EQ(visibleBars(), 0) << "empty";
    QTest::keyClicks(field, "e");
    settle();
    // The mark takes room in the form, so it has to be there for the next check to mean anything.
    ASSERT_TRUE(route->findChild<QWidget*>("ClearMark")->isVisible());
    EXPECT_EQ(visibleBars(), 0) << "one letter";
    const QString longAddress = "a-rather-long-subdomain.of-a-rather-long-name.example.com";
    // One letter is in the field already, so the first of the address is left out. The field then
    // holds as many characters as longAddress, but starts with "e".
    QTest::keyClicks(field, QString(longAddress).mid(1));
    settle();
    EXPECT_EQ(visibleBars(), 0) << "long";
    // The text must be wider than the field. If it all fitted, the caret would be in view without
    // any scrolling and the checks below would pass for nothing.
    ASSERT_GT(field->fontMetrics().horizontalAdvance(longAddress), field->width());
    // The caret at the end is in view, and so it is again at the start.
    EXPECT_TRUE(field->rect().contains(caret().center()));
    QTest::keyClick(field, Qt::Key_Home);
    EXPECT_EQ(field->cursorPosition(), 0);
    EXPECT_TRUE(field->rect().contains(caret().center()));
    // Being in view is not enough: after Home the caret stands in the left quarter, and after End
    // in the right half, so the text has really moved under it.
    EXPECT_LT(caret().center().x(), field->width() / 4);
    QTest::keyClick(field, Qt::Key_End);
    EXPECT_TRUE(field->rect().contains(caret().center()));
    EXPECT_GT(caret().center().x(), field->width() / 2);

    // Too low a window: the form scrolls.
    navigator->resize(393, 300);
    settle();
    EXPECT_EQ(visibleBars(), 1) << "low window";
    route->close();
    ASSERT_TRUE(runLoopUntil([&] { return DialogRoute::topmost(navigator.get()) == nullptr; }));
}

// A site reads left to right in every language: the hint stands at the
// field's left as the typed site does, in a right-to-left page too.
TEST_F(SplitScreensTest, TheAddSiteFieldKeepsItsHintAndTextAtTheLeft) {
    waitLoaded();
    // True when the ink has a smaller gap at its left than at its right and starts in the left
    // third. In a shot 300 wide, ink from 10 to 99 has gaps of 10 and 200 and passes; mirrored,
    // from 200 to 289, it fails. A blank shot fails too.
    const auto inkAtLeft = [](const QImage& shot) {
        const QRect ink = inkBounds(shot, AppColors::white);
        return !ink.isEmpty() && ink.left() < shot.width() - 1 - ink.right() && ink.left() < shot.width() / 3;
    };
    for (const char* language : {"en", "ar", "my"}) {
        SCOPED_TRACE(language);
        // Language and direction are set before the page is opened, so the page and its dialog are
        // built with them.
        useLanguage(language);
        QApplication::setLayoutDirection(QString(language) == "ar" ? Qt::RightToLeft : Qt::LeftToRight);
        open("/split-tunneling/site-list");
        ASSERT_NE(page<SplitTunnelingSiteListScreen>(), nullptr);
        tap(shownChild<PixelActionButton>(top<SplitTunnelingSiteListScreen>(), "AddButton"));
        DialogRoute* route = dialog();
        ASSERT_NE(route, nullptr);
        auto* field = route->findChild<QLineEdit*>("SiteField");
        ASSERT_NE(field, nullptr);
        runLoopFor(std::chrono::milliseconds(20));
        // With no text in the field, the ink in the next shot can only be the hint.
        ASSERT_TRUE(field->text().isEmpty());
        EXPECT_TRUE(inkAtLeft(grabOnWindow(*field))) << "hint";
        QTest::keyClicks(field, "a.io");
        EXPECT_TRUE(inkAtLeft(grabOnWindow(*field))) << "text";
        route->close();
        ASSERT_TRUE(runLoopUntil([&] { return DialogRoute::topmost(navigator.get()) == nullptr; }));
    }
    // The direction belongs to the whole application, so it is put back for the tests that run
    // after this one.
    QApplication::setLayoutDirection(Qt::LeftToRight);
}

TEST_F(SplitScreensTest, SitesAreNormalisedDeduplicatedSwitchedRemovedAndKept) {
    waitLoaded();
    runTask(holder().setEnabled(true));
    open("/split-tunneling/site-list");
    auto* list = page<SplitTunnelingSiteListScreen>();
    ASSERT_NE(list, nullptr);

    // Types `text` into a new dialog and presses Return. `enabled` says whether the form should
    // accept it: if so, Return closes the dialog; if not, the dialog must stay and is closed here,
    // so the next call starts without one. A failed ASSERT leaves only this helper, not the test.
    const auto addSite = [&](const QString& text, bool enabled) {
        tap(shownChild<PixelActionButton>(top<SplitTunnelingSiteListScreen>(), "AddButton"));
        DialogRoute* route = dialog();
        ASSERT_NE(route, nullptr);
        auto* field = route->findChild<QLineEdit*>("SiteField");
        ASSERT_NE(field, nullptr);
        QTest::keyClicks(field, text);
        auto* add = route->findChild<PixelActionButton*>("AddSiteButton");
        EXPECT_EQ(add->isActive(), enabled) << text.toStdString();
        QTest::keyClick(field, Qt::Key_Return);
        if (!enabled) {
            QApplication::processEvents();
            EXPECT_EQ(DialogRoute::topmost(navigator.get()), route);  // Enter does nothing
            route->close();
        }
        ASSERT_TRUE(runLoopUntil([&] { return DialogRoute::topmost(navigator.get()) == nullptr; }));
        // Gives the work that follows the closing time to reach the state, which some callers read
        // directly without waiting.
        runLoopFor(std::chrono::milliseconds(20));
    };
    addSite("  HTTPS://www.Example.com/path?x=1 ", true);
    ASSERT_TRUE(stateIs([](const auto& s) { return s.bypassedSites == std::vector<std::string>{"example.com"}; }));
    // An address with a port is refused, not shortened to its host: the button stays inactive.
    addSite("example.com:8080", false);
    addSite("news.example.org", true);
    ASSERT_TRUE(stateIs([](const auto& s) { return s.bypassedSites.size() == 2; }));

    // Switched to the tunnel, then the same site in capitals adds nothing.
    list = top<SplitTunnelingSiteListScreen>();
    ASSERT_TRUE(runLoopUntil([&] { return row(top<SplitTunnelingSiteListScreen>()->rows(), "example.com"); }));
    tap(row(top<SplitTunnelingSiteListScreen>()->rows(), "example.com")->toggle());
    ASSERT_TRUE(stateIs([](const auto& s) { return s.routedSites == std::vector<std::string>{"example.com"}; }));
    // The form accepts the text, since it is a valid site, but after normalising it is already in
    // the routed list. It stays there and is not moved back to the bypassed one.
    addSite("Example.COM", true);
    EXPECT_EQ(state().bypassedSites, std::vector<std::string>{"news.example.org"});
    EXPECT_EQ(state().routedSites, std::vector<std::string>{"example.com"});

    // A tap outside closes the dialog and adds nothing.
    tap(shownChild<PixelActionButton>(top<SplitTunnelingSiteListScreen>(), "AddButton"));
    DialogRoute* route = dialog();
    QTest::keyClicks(route->findChild<QLineEdit*>("SiteField"), "other.com");
    // Unlike the question before apply-at-once, this dialog may be dismissed by a click beside it.
    QTest::mouseClick(route, Qt::LeftButton, {}, QPoint(5, 745));
    ASSERT_TRUE(runLoopUntil([&] { return DialogRoute::topmost(navigator.get()) == nullptr; }));
    runLoopFor(std::chrono::milliseconds(20));
    // One bypassed and one routed site make 2; had other.com been kept, the sum would be 3
    // whichever list it went to.
    EXPECT_EQ(state().bypassedSites.size() + state().routedSites.size(), 2u);

    restartWithTable();
    waitLoaded();
    open("/split-tunneling/site-list");
    ASSERT_TRUE(runLoopUntil([&] {
        // The page can be null while it is still opening, so it is tested before its rows are
        // read.
        auto* page = top<SplitTunnelingSiteListScreen>();
        return page && texts(page->rows()) == QStringList{"example.com", "news.example.org"};
    }));
    // The switch is off after the restart, so the store keeps which way a site goes and not only
    // its name.
    EXPECT_FALSE(row(top<SplitTunnelingSiteListScreen>()->rows(), "example.com")->toggle()->value());

    // The first site is in the routed list and the second in the bypassed one, so removal is
    // checked for both.
    for (const QString site : {"example.com", "news.example.org"}) {
        QTest::mouseClick(row(top<SplitTunnelingSiteListScreen>()->rows(), site)->findChild<QWidget*>("RowText"), Qt::LeftButton);
        ASSERT_TRUE(runLoopUntil([&] {
            auto* r = row(top<SplitTunnelingSiteListScreen>()->rows(), site);
            return r && r->findChild<PixelActionButton*>("RemoveButton") && r->findChild<PixelActionButton*>("RemoveButton")->isVisible();
        }));
        tap(row(top<SplitTunnelingSiteListScreen>()->rows(), site)->findChild<PixelActionButton*>("RemoveButton"));
        ASSERT_TRUE(runLoopUntil([&] { return row(top<SplitTunnelingSiteListScreen>()->rows(), site) == nullptr; }));
    }
    // No application was added in this test, so removing the last site leaves both kinds empty,
    // and that turns the feature off.
    ASSERT_TRUE(stateIs([](const auto& s) { return !s.hasSites() && !s.enabled; }));
}

}  // namespace
}  // namespace tovra::test
