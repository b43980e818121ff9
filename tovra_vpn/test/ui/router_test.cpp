/*
 * These tests pin the route table and drive the router and the navigator over it. AppRouter turns
 * a location or an app link into a resolution: a route, or null when nothing matches, and a state
 * with path, pattern, parameters and extra. Navigator builds on that with a stack of pages, where
 * each push gives a task that ends with the page's result. The fixture supplies the shared hooks,
 * the split tunneling flag, the codes handed over and the navigator, so the order of flag changes,
 * resolving and event loop runs matters.
 */
#include "support/run_task.h"
#include "tovra_vpn/core/router/app_routes.h"
#include "tovra_vpn/core/router/error_page.h"
#include "tovra_vpn/core/router/root_navigator_key.h"
#include "tovra_vpn/routes/routes.h"
#include "ui_fixture.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

namespace tovra::test {
namespace {

using RouterTest = UiTest;

TEST_F(RouterTest, TheTableHoldsTheTwentyFiveRoutesInOrder) {
    // The literal /keys/add and /keys/qr-add stand ahead of /keys/:keyId, whose parameter could
    // also take "qr-add" as a key id. The comparison covers the whole list, so a missing, added or
    // moved route fails it.
    const QStringList expected = {"/",
                                  "/auth",
                                  "/auth/email",
                                  "/auth/email/code",
                                  "/home",
                                  "/setup",
                                  "/keys",
                                  "/keys/add",
                                  "/keys/qr-add",
                                  "/keys/:keyId",
                                  "/auth/telegram",
                                  "/auth/qr",
                                  "/locations",
                                  "/settings",
                                  "/settings/language",
                                  "/about",
                                  "/support",
                                  "/beta-version",
                                  "/invite-friends",
                                  "/usage-stats",
                                  "/my-devices",
                                  "/split-tunneling",
                                  "/split-tunneling/apps",
                                  "/split-tunneling/app-list/:category",
                                  "/split-tunneling/site-list"};
    QStringList patterns;
    for (const auto& route : appRoutes()) {
        patterns << route.pattern;
        // An expectation and not an assertion, so one run names each route that has no builder.
        EXPECT_TRUE(route.build) << route.pattern.toStdString();
    }
    EXPECT_EQ(patterns, expected);
}

TEST_F(RouterTest, LocationsResolveToTheirScreensAndArguments) {
    AppRouter router(hooks, appRoutes());
    struct Case {
        QString location;
        QString screen;
        QString parameter;  // name=value of a path or query parameter
    };
    // The odd ones are "/keys/", where the trailing slash must lead to the list and not to a key
    // with an empty id, and the email, whose %40 must arrive decoded as "@".
    const Case cases[] = {
        {"/", "SplashScreen", {}},
        {"/keys/add", "AddKeyScreen", {}},
        {"/keys/qr-add", "KeyAddQrScreen", {}},
        {"/keys/abc-123", "AddKeyScreen", "keyId=abc-123"},
        {"/keys/", "KeysScreen", {}},
        {"/auth/email/code?email=a%40b.c", "EmailCodeScreen", "email=a@b.c"},
        {"/split-tunneling/app-list/games", "SplitTunnelingAppListScreen", "category=games"},
        {"/settings/language", "LanguageScreen", {}},
        {"/home", "MainShell", {}},
        {"/setup", "MainShell", {}},
    };
    for (const auto& c : cases) {
        const auto resolution = router.resolve(c.location);
        // This must stop the test, because the next line reads through the pointer.
        ASSERT_NE(resolution.route, nullptr) << c.location.toStdString();
        EXPECT_EQ(resolution.route->screenName, c.screen) << c.location.toStdString();
        if (!c.parameter.isEmpty()) {
            const QString name = c.parameter.section('=', 0, 0), value = c.parameter.section('=', 1);
            // A path parameter is looked up before a query parameter of the same name. The
            // "<absent>" text makes a missing one fail with a readable message.
            const QString got = resolution.state.pathParameters.count(name)
                                    ? resolution.state.pathParameter(name)
                                    : resolution.state.queryParameter(name).value_or("<absent>");
            EXPECT_EQ(got, value) << c.location.toStdString();
        }
    }
    // A parameter left out of the query is reported as no value, which differs from an empty one.
    EXPECT_FALSE(router.resolve("/auth/email/code").state.queryParameter("email").has_value());
    // The id goes into the path as it is: the space is not percent-encoded.
    EXPECT_EQ(AppRoutes::keyDetailsPath("k 1"), "/keys/k 1");
}

TEST_F(RouterTest, SplitTunnellingRoutesGoHomeWhenItIsUnavailable) {
    // One router serves both values of the flag, so availability has to be read at each resolve
    // and not once at construction.
    AppRouter router(hooks, appRoutes());
    for (const QString location : {"/split-tunneling", "/split-tunneling/apps", "/split-tunneling/app-list/x",
                                   "/split-tunneling/site-list"}) {
        // The available case comes first as a control: it shows that the location resolves to
        // itself, so the later move to /home comes from the flag.
        splitTunnelingAvailable = true;
        EXPECT_EQ(router.resolve(location).state.path, location);
        splitTunnelingAvailable = false;
        const auto resolution = router.resolve(location);
        ASSERT_NE(resolution.route, nullptr);
        EXPECT_EQ(resolution.state.path, "/home") << location.toStdString();
    }
}

TEST_F(RouterTest, ARedirectChainLongerThanFiveIsAnError) {
    // /r0 -> /r1 -> ... ; the chain to /rN takes N redirects.
    std::vector<RouteDefinition> routes;
    // Eight routes, /r0 to /r7, reach past the longest chain tried here, so no chain ends merely
    // because its target is missing.
    for (int i = 0; i < 8; ++i) {
        RouteDefinition route = plainRoute(QString("/r%1").arg(i), QString("R%1").arg(i));
        // The index is captured by value because the redirect runs long after the loop variable is
        // gone.
        route.redirect = [i](const AppRouter&, const RouteState& state) -> std::optional<RedirectTarget> {
            const int stop = state.queryParameter("stop").value_or("0").toInt();
            // Route i passes the request on until i reaches stop. Without a stop parameter the
            // value is 0 and even /r0 stays put.
            if (i >= stop) return std::nullopt;
            // The stop value has to travel in each new location: /r0?stop=5 leads to /r1?stop=5,
            // and so on.
            return RedirectTarget{QString("/r%1?stop=%2").arg(i + 1).arg(stop), {}};
        };
        routes.push_back(route);
    }
    AppRouter router(hooks, routes);
    // Five redirects, from /r0 through /r4, end on /r5, which is the longest chain accepted.
    const auto five = router.resolve("/r0?stop=5");
    ASSERT_NE(five.route, nullptr);
    EXPECT_EQ(five.route->screenName, "R5");
    // The sixth redirect would land on /r6, which exists, so the null route can only come from the
    // limit.
    const auto six = router.resolve("/r0?stop=6");
    EXPECT_EQ(six.route, nullptr);
}

TEST_F(RouterTest, ASignInLinkGoesToTheSplashAndHandsItsCodeOverAfterTheRedirect) {
    AppRouter router(hooks, appRoutes());
    const auto resolution = router.resolve("virerovu://auth#code=abc");
    // Nothing is handed over while the router resolves.
    EXPECT_TRUE(handledCodes.isEmpty());
    ASSERT_NE(resolution.route, nullptr);
    EXPECT_EQ(resolution.route->screenName, "SplashScreen");
    // The handover waits for the event loop, so the loop has to run before the code can appear.
    EXPECT_TRUE(runLoopUntil([&] { return !handledCodes.isEmpty(); }));
    EXPECT_EQ(handledCodes, QStringList{"abc"});
}

TEST_F(RouterTest, AnAddKeyLinkOpensTheAddScreenFilledWithTheLinkAndAddsNothing) {
    AppRouter router(hooks, appRoutes());
    const QString vless = "vless://id@host:443?type=tcp#N";
    // The inner link holds "?", "=" and "#". Unless it is encoded, its "#N" would be read as the
    // fragment of the outer link and lost from the url parameter.
    const auto resolution =
        router.resolve("virerovu:///add-key?url=" + QString::fromUtf8(QUrl::toPercentEncoding(vless)));
    ASSERT_NE(resolution.route, nullptr);
    EXPECT_EQ(resolution.state.pattern, "/keys/add");
    // The link travels as a typed extra beside the path, so the pattern stays the plain /keys/add.
    const auto prefill = resolution.state.extraAs<AddKeyPrefill>();
    ASSERT_TRUE(prefill.has_value());
    EXPECT_EQ(prefill->url, vless);
    // A handover would come late, as for a sign-in link, so the loop gets some time before the
    // list is checked.
    runLoopFor(std::chrono::milliseconds(5));
    EXPECT_TRUE(handledCodes.isEmpty());
}

TEST_F(RouterTest, SettingsAndConnectLinksResolveTheirOwnPath) {
    AppRouter router(hooks, appRoutes());
    // The host part "app" is dropped and the path alone picks the route.
    EXPECT_EQ(router.resolve("virerovu://app/settings").state.pattern, "/settings");
    EXPECT_EQ(router.resolve("virerovu://app/connect?key_id=1").route, nullptr);
}

TEST_F(RouterTest, AnUnknownPathShowsTheErrorPageInTheInterfaceLanguage) {
    for (const QString language : {"en", "ar", "ru"}) {
        // The language is set before the navigator exists, so the page is built with its texts.
        useLanguage(language);
        Navigator& nav = makeNavigator();
        nav.go("/no/such/page?x=1");
        auto* page = qobject_cast<ErrorPage*>(nav.currentPage());
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->message()->text(), AppLocalizations::of().routeNotFound("/no/such/page?x=1"));
        EXPECT_EQ(page->findChild<QPushButton*>("HomeButton")->text(), AppLocalizations::of().goHome());
        // The other checks take their text from the same localizations as the page. This literal
        // one ties the wording down.
        if (language == "en") {
            EXPECT_EQ(page->message()->text(), "Page not found: /no/such/page?x=1");
        }
        QTest::mouseClick(page->findChild<QPushButton*>("HomeButton"), Qt::LeftButton);
        EXPECT_EQ(nav.currentLocation(), "/home");
    }
}

TEST_F(RouterTest, PushIsAwaitedForThePageResultAndGoReplacesTheStack) {
    Navigator& nav = makeNavigator({plainRoute("/a", "A"), plainRoute("/b", "B"), plainRoute("/c", "C")});
    nav.go("/a");
    EXPECT_FALSE(nav.canPop());
    // Popping the last page is ignored, so the stack never becomes empty this way.
    nav.pop(std::string("ignored"));
    EXPECT_EQ(nav.locations(), QStringList{"/a"});

    auto pushed = nav.push("/b", std::string("extra"));
    // The page is on the stack as soon as push returns, before anyone awaits the task.
    EXPECT_EQ(nav.locations(), (QStringList{"/a", "/b"}));
    EXPECT_EQ(nav.currentPage()->objectName(), "B");
    EXPECT_TRUE(nav.canPop());
    // The guarded pointer turns null when the widget is deleted, which may happen only once the
    // loop runs after the pop.
    QPointer<QWidget> b = nav.currentPage();
    nav.pop(std::string("picked"));
    const PageResult result = runTask(std::move(pushed));
    // The pointer form of any_cast gives null for another type, where the value form below would
    // throw.
    ASSERT_TRUE(std::any_cast<std::string>(&result));
    EXPECT_EQ(std::any_cast<std::string>(result), "picked");
    EXPECT_TRUE(runLoopUntil([&] { return b.isNull(); }));

    // A page replaced by go() or lost with the navigator gives no result.
    auto replaced = nav.push("/b");
    // A widget from outside the route table can be pushed too; the name given with it serves as
    // its location.
    auto outside = nav.pushPage(new QWidget, "picker");
    EXPECT_EQ(nav.currentLocation(), "picker");
    nav.go("/c");
    EXPECT_EQ(nav.locations(), QStringList{"/c"});
    // Both tasks must still finish, with an empty result, or code awaiting them would hang.
    EXPECT_FALSE(runTask(std::move(replaced)).has_value());
    EXPECT_FALSE(runTask(std::move(outside)).has_value());
    auto lost = nav.push("/a");
    // Destroying the navigator ends the pending push as well. The nav reference is invalid from
    // here on.
    navigator.reset();
    EXPECT_FALSE(runTask(std::move(lost)).has_value());
}

TEST_F(RouterTest, TheRootNavigatorKeyNamesTheTopPageWhileTheNavigatorLives) {
    Navigator& nav = makeNavigator({plainRoute("/a", "A")});
    nav.go("/a");
    rootNavigatorKey().attach(&nav);
    EXPECT_EQ(rootNavigatorKey().currentContext(), nav.currentPage());
    // Nothing detaches the key by hand: it has to notice by itself that its navigator is gone.
    navigator.reset();
    EXPECT_EQ(rootNavigatorKey().currentContext(), nullptr);
}

}  // namespace
}  // namespace tovra::test
