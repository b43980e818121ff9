#include "sign_in_fixture.h"

#include "async/start_detached.h"
#include "support/run_task.h"
#include "tovra_vpn/l10n/gen/app_localizations.h"
#include "tovra_vpn/presentation/common/frame/header_icon_button.h"
#include "tovra_vpn/testing/platform_standins/standin_platform_services.h"
#include "tovra_vpn/presentation/common/widgets/dialog_route.h"
#include "tovra_vpn/presentation/common/widgets/pixel_action_button.h"
#include "tovra_vpn/presentation/common/widgets/pixel_alert_dialog.h"
#include "tovra_vpn/presentation/mobile/screens/auth/auth_header.h"
#include "tovra_vpn/presentation/mobile/screens/auth/auth_screen.h"
#include "tovra_vpn/presentation/mobile/screens/auth/auth_text_input.h"
#include "tovra_vpn/presentation/common/widgets/email_auth_errors.h"
#include "tovra_vpn/presentation/mobile/screens/auth/email_auth_screen.h"
#include "tovra_vpn/presentation/mobile/screens/auth/email_code_screen.h"
#include "tovra_vpn/presentation/mobile/screens/auth/telegram_auth_screen.h"
#include "tovra_vpn/routes/routes.h"
#include "tovra_vpn/testing/backend_standin/standin_account.h"
#include "trickle_server.h"
#include "tovra_vpn/testing/blocked_folder.h"

#include <QFileInfo>

#include <QApplication>
#include <QLineEdit>
#include <QTest>

namespace tovra::test {
namespace {

using namespace std::chrono_literals;

const std::string kOtherKey = "vless://00000000-0000-4000-8000-000000000002@127.0.0.1:443?type=tcp&security=none#Mine";

// A screen's button by its object name.
PixelActionButton* button(const QWidget* screen, const char* name) {
    // A missing screen or an unknown name is recorded as a failure of the test and gives null.
    PixelActionButton* found = screen ? screen->findChild<PixelActionButton*>(name) : nullptr;
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// Whether the field shows its busy spinner.
bool spinning(const AuthTextInput* input) {
    const QWidget* spinner = input->findChild<QWidget*>("spinner");
    // Visibility is asked relative to the input, so it does not depend on whether the window
    // itself is showing. An input without a spinner counts as not busy.
    return spinner && spinner->isVisibleTo(input);
}

class SignInScreensTest : public SignInFixture {
protected:
    Navigator& open(const QString& location) {
        PlatformServices services;
        services.urlLauncher = &launcher;
        openOver(location, services);
        // The page is pushed without waiting for it, so the location is polled until it is the one
        // asked for.
        EXPECT_TRUE(runLoopUntil([&] { return nav->currentLocation() == location; }));
        return *nav;
    }
    template <typename T>
    T* page() const {
        // Null while another kind of page is on top. The tests use it both to reach a screen and,
        // compared with null, to wait until one has appeared.
        return nav ? qobject_cast<T*>(nav->currentPage()) : nullptr;
    }
    // Counts since the last reset of the server; a test with several rows resets it to count each
    // row by itself.
    int requestsTo(const std::string& path) { return static_cast<int>(world.server.requestsTo(path).size()); }
    // The key the stand-in backend's account hands out: its subscription there.
    std::string standinKey() const { return world.server.origin() + standin::kAccountSubscriptionPath; }
    void typeInto(AuthTextInput* input, const QString& text) {
        input->field()->clear();
        // Typed key by key, as a user would, so the field's own limits and its reactions to each
        // change apply. The clearing above makes the text the whole content and not an addition.
        QTest::keyClicks(input->field(), text);
    }

    // Records links instead of opening them. It is handed over as a pointer and must live as long
    // as the pages do.
    RecordingUrlLauncherStandin launcher;
};

TEST_F(SignInScreensTest, TheChooserPushesEachWay) {
    open("/auth");
    auto* chooser = page<AuthScreen>();
    ASSERT_NE(chooser, nullptr);
    // The first page cannot be closed.
    EXPECT_FALSE(chooser->header()->closeButton()->isVisible());
    // The chooser's "qr" button leads to the scanner among the key screens, not to "/auth/qr".
    const std::vector<std::pair<QString, QString>> ways = {
        {"telegram", "/auth/telegram"}, {"email", "/auth/email"}, {"qr", "/keys/qr-add"}, {"manual", "/keys/add"}};
    for (const auto& [name, location] : ways) {
        // Looked up on the current page in each round, after the previous screen has been popped.
        auto* button = page<AuthScreen>()->findChild<PixelActionButton*>(name);
        ASSERT_NE(button, nullptr) << name.toStdString();
        tap(button);
        EXPECT_TRUE(atLocation(location)) << name.toStdString();
        // Both entries must be there: the new screen lies over the chooser and has not replaced
        // it.
        EXPECT_EQ(nav->locations(), QStringList({"/auth", location}));
        nav->pop();
        ASSERT_TRUE(atLocation("/auth"));
    }
}

TEST_F(SignInScreensTest, ContinueFollowsTheAddress) {
    open("/auth/email");
    auto* screen = page<EmailAuthScreen>();
    ASSERT_NE(screen, nullptr);
    // Spaces around the address are forgiven, one inside it is not. The domain needs a dot, and a
    // second "@" is refused.
    const std::vector<std::pair<QString, bool>> rows = {
        {"", false},
        {"user@example", false},
        {"us er@example.org", false},
        {"user@@example.org", false},
        {"user@example.org", true},
        {"  user@example.org  ", true},
    };
    for (const auto& [text, enabled] : rows) {
        typeInto(screen->input(), text);
        // The button and the validity check are compared with the same expectation, so the two
        // cannot drift apart unnoticed.
        EXPECT_EQ(button(screen, "continue")->isActive(), enabled) << text.toStdString();
        EXPECT_EQ(isValidEmail(text), enabled) << text.toStdString();
    }
    EXPECT_EQ(screen->input()->field()->placeholderText(), "name@example.com");
}

TEST_F(SignInScreensTest, EmailSignInEndToEndForANewUser) {
    open("/auth/email");
    auto* screen = page<EmailAuthScreen>();
    // The spaces must be trimmed before the address is sent. The plus sign is there because it is
    // easily damaged in a query, where a bare "+" can be read as a space.
    typeInto(screen->input(), "  user+tag@example.org ");
    tap(button(screen, "continue"));
    ASSERT_TRUE(runLoopUntil([&] { return page<EmailCodeScreen>() != nullptr; }, 20s));
    // Plus and "@" are escaped in the location, and the screen below must get them back as they
    // were typed.
    EXPECT_EQ(nav->currentLocation(), "/auth/email/code?email=user%2Btag%40example.org");
    EXPECT_EQ(page<EmailCodeScreen>()->email(), "user+tag@example.org");
    const Json sent = world.server.requestsTo("/api/tv/auth/request-email-code");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(Json::parse(sent[0]["body"].get<std::string>()), Json({{"email", "user+tag@example.org"}}));

    // Six characters start the check at once; a seventh cannot be typed.
    QTest::keyClicks(page<EmailCodeScreen>()->input()->field(), "1234567");
    // A user without keys goes home without a dialog.
    ASSERT_TRUE(atLocation("/home"));
    EXPECT_EQ(alert(), nullptr);
    const Json checks = world.server.requestsTo("/api/tv/auth/verify-email-code");
    // One check only: the seventh key neither changes the code nor starts a second request.
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ(Json::parse(checks[0]["body"].get<std::string>()),
              Json({{"email", "user+tag@example.org"}, {"code", "123456"}}));
    ASSERT_EQ(world.state().keys.size(), 1u);
    // The key has to reach the store as well as the state in memory.
    EXPECT_EQ(world.stored().size(), 1u);
    EXPECT_TRUE(runTask(world.store->getString("tv-token")).has_value());

    // Nothing of the address, the code or the token above DEBUG.
    const std::string token = *runTask(world.store->getString("tv-token"));
    // The address is looked for in its escaped form too, because a logged location would show it
    // that way.
    EXPECT_EQ(leakedEntries(logText(), {"user+tag@example.org", "user%2Btag", "123456", token}),
              std::vector<std::string>{});
}

TEST_F(SignInScreensTest, AUserWithKeysSeesTheKeysAddedDialog) {
    // The key stored beforehand is what makes the dialog appear; a user without keys goes home
    // directly.
    ASSERT_TRUE(world.addKey(kOtherKey));
    // Opening the code screen with the address in its query skips the request for a code.
    open("/auth/email/code?email=me%40example.org");
    QTest::keyClicks(page<EmailCodeScreen>()->input()->field(), "123456");
    const AppLocalizations& l = AppLocalizations::of();
    expectAlert(l.keysAddedMessage(), l.closeAction());
    EXPECT_TRUE(atLocation("/home"));
    // The key from before and the one the sign-in brought.
    EXPECT_EQ(world.state().keys.size(), 2u);
}

TEST_F(SignInScreensTest, AKeyAlreadyStoredIsReported) {
    // This is the very subscription the account will hand out, so the sign-in brings nothing new.
    // The user gets an alert but still ends at home, signed in with the one key.
    ASSERT_TRUE(world.addKey(standinKey()));
    open("/auth/email/code?email=me%40example.org");
    QTest::keyClicks(page<EmailCodeScreen>()->input()->field(), "123456");
    expectAlert(errorText(EmailAuthError(EmailAuthError::Kind::keyAlreadyAdded)), AppLocalizations::of().closeAction());
    EXPECT_TRUE(atLocation("/home"));
    EXPECT_EQ(world.state().keys.size(), 1u);
}

TEST_F(SignInScreensTest, FailedChecksEmptyTheFieldAndKeepTheScreen) {
    struct Row {
        const char* name;
        Json answer;
        EmailAuthError error;
    };
    // The first two answers share the status 400 and differ only in the error named in the body.
    // The third is a 200 with an empty token, which must count as a failure and not as a sign-in.
    const std::vector<Row> rows = {
        {"wrong code", answer(400, {{"detail", {{"error", "invalid_code"}}}}), EmailAuthError(EmailAuthError::Kind::invalidCode)},
        {"expired code", answer(400, {{"detail", {{"error", "code_expired"}}}}), EmailAuthError(EmailAuthError::Kind::codeExpired)},
        {"no token", answer(200, {{"token", ""}}), EmailAuthError(EmailAuthError::Kind::generic)},
    };
    open("/auth/email/code?email=me%40example.org");
    for (const auto& row : rows) {
        // Drops the script and the recorded requests of the row before; without it the count of
        // one request below would hold for the first row only.
        world.server.reset();
        world.server.script(Json::array({route("POST", "/api/tv/auth/verify-email-code", Json::array({row.answer}))}));
        auto* screen = page<EmailCodeScreen>();
        ASSERT_NE(screen, nullptr) << row.name;
        // The same screen serves all three rows. Each row relies on the one before having emptied
        // the field, or the new digits would not fit.
        QTest::keyClicks(screen->input()->field(), "654321");
        expectAlert(errorText(row.error), AppLocalizations::of().closeAction());
        EXPECT_EQ(nav->currentLocation(), "/auth/email/code?email=me%40example.org") << row.name;
        EXPECT_TRUE(screen->input()->text().isEmpty()) << row.name;
        EXPECT_FALSE(spinning(screen->input())) << row.name;
        EXPECT_EQ(requestsTo("/api/tv/auth/verify-email-code"), 1) << row.name;
    }
    EXPECT_TRUE(world.state().keys.empty());
}

// Once the alert of a refused code or address closes, what is typed goes to
// the field again: the code field, emptied, takes a new code at once; the
// address field takes the mended address.
TEST_F(SignInScreensTest, ARefusedCodeOrAddressGivesItsFieldTheFocusBack) {
    // The last member is the full text expected in the field at the end; its last two characters
    // are typed after the alert has closed.
    struct Row {
        const char* name;
        QString location;
        std::string path;
        Json answer;
        EmailAuthError error;
        QString typedAfter;
    };
    const std::vector<Row> rows = {
        {"wrong code", "/auth/email/code?email=me%40example.org", "/api/tv/auth/verify-email-code",
         answer(400, {{"detail", {{"error", "invalid_code"}}}}), EmailAuthError(EmailAuthError::Kind::invalidCode),
         "12"},
        {"expired code", "/auth/email/code?email=me%40example.org", "/api/tv/auth/verify-email-code",
         answer(400, {{"detail", {{"error", "code_expired"}}}}), EmailAuthError(EmailAuthError::Kind::codeExpired),
         "12"},
        {"unknown address", "/auth/email", "/api/tv/auth/request-email-code", answer(404),
         EmailAuthError(EmailAuthError::Kind::userNotFound), "user@example.org"},
        {"address refused for now", "/auth/email", "/api/tv/auth/request-email-code", answer(500),
         EmailAuthError(EmailAuthError::Kind::generic), "user@example.org"},
    };
    open("/auth");
    // Qt reports a focus widget only while a window of the application is active, so the test
    // activates the navigator itself.
    QApplication::setActiveWindow(nav.get());
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        world.server.reset();
        world.server.script(Json::array({route("POST", row.path, Json::array({row.answer}))}));
        startDetached(nav->push(row.location), "test page");
        ASSERT_TRUE(atLocation(row.location));
        auto* input = nav->currentPage()->findChild<AuthTextInput*>();
        ASSERT_NE(input, nullptr);
        if (auto* screen = page<EmailAuthScreen>()) {
            typeInto(input, row.typedAfter.chopped(2));
            tap(button(screen, "continue"));
        } else {
            QTest::keyClicks(input->field(), "654321");
        }
        expectAlert(errorText(row.error), AppLocalizations::of().closeAction());
        // Asked anew at each use, because the focus moves while the alert closes.
        const auto focused = [] { return QApplication::focusWidget(); };
        ASSERT_TRUE(runLoopUntil([&] { return focused() == input->field(); }))
            << "the focus is on " << (focused() ? focused()->metaObject()->className() : "nothing");
        // The keys go to whichever widget has the focus, not to the field by name. That is what
        // the user's keyboard would do.
        QTest::keyClicks(focused(), row.typedAfter.right(2));
        EXPECT_EQ(input->text().toStdString(), row.typedAfter.toStdString());
        // Back to the chooser, so that the next row starts with a fresh screen.
        nav->pop();
        ASSERT_TRUE(atLocation("/auth"));
    }
}

// A token the disk refuses ends the sign-in as a failure the screen shows:
// nothing is added, and the screen is not left busy.
TEST_F(SignInScreensTest, ATokenTheDiskRefusesIsASignInFailure) {
    open("/auth/email/code?email=me%40example.org");
    auto* screen = page<EmailCodeScreen>();
    ASSERT_NE(screen, nullptr);
    // The folder of the store's real file; blocking it makes the write of the token fail.
    const QString folder = QFileInfo(world.store->real().filePath()).path();
    {
        // The folder stays blocked until the alert has been seen and closed, so the failed write
        // falls within this scope. It is released before the store is read below.
        BlockedFolder blocked(folder);
        ASSERT_TRUE(blocked.ok());
        QTest::keyClicks(screen->input()->field(), "123456");
        expectAlert(errorText(EmailAuthError(EmailAuthError::Kind::somethingWentWrong)),
                    AppLocalizations::of().closeAction());
    }
    EXPECT_EQ(nav->currentLocation(), "/auth/email/code?email=me%40example.org");
    EXPECT_FALSE(spinning(screen->input()));
    EXPECT_TRUE(world.state().keys.empty());
    EXPECT_FALSE(runTask(world.store->getString("tv-token")).has_value());
}

TEST_F(SignInScreensTest, ARateLimitedResendShowsItsWait) {
    // The answers are given in order: the first resend is refused with a wait of 125 seconds, the
    // second is accepted.
    world.server.script(Json::array({route("POST", "/api/tv/auth/request-email-code",
                                           Json::array({answer(429, {{"detail", {{"retry_after", 125}}}}),
                                                        answer(200)}))}));
    open("/auth/email/code?email=me%40example.org");
    auto* screen = page<EmailCodeScreen>();
    tap(button(screen, "resend"));
    const AppLocalizations& l = AppLocalizations::of();
    // 125 seconds are shown as 2 minutes and 5 seconds.
    const QString wait = l.tooManyRequestsTitle() + "\n\n" + l.tooManyRequestsMessage(l.retryAfterMinSec(2, 5));
    expectAlert(wait, l.closeAction());
    // The wait is only reported; the button can be used again at once.
    EXPECT_TRUE(button(screen, "resend")->isEnabled());
    // The second resend goes through and shows nothing.
    tap(button(screen, "resend"));
    // The request counts as soon as it arrives, before its answer has been handled. Waiting for
    // the button as well makes sure that an alert would have had its chance to appear.
    ASSERT_TRUE(runLoopUntil([&] { return requestsTo("/api/tv/auth/request-email-code") == 2 && button(screen, "resend")->isEnabled(); }));
    EXPECT_EQ(alert(), nullptr);
}

TEST_F(SignInScreensTest, ANetworkFailureCanBeRetried) {
    open("/auth/email");
    auto* screen = page<EmailAuthScreen>();
    typeInto(screen->input(), "user@example.org");
    {
        BackendConfig offline = subscriptionConfig(world.server);
        // Points the client at a port that refuses connections, so the request fails before there
        // is an answer with a status.
        offline.adminApiUrl = "https://127.0.0.1:" + std::to_string(refusedPort()) + "/api";
        BackendConfigScope scoped(offline);
        tap(button(screen, "continue"));
        expectAlert(errorText(EmailAuthError(EmailAuthError::Kind::network)), AppLocalizations::of().closeAction());
    }
    // The server can be reached again for the second try. The screen was not reopened, so the
    // address typed before must still be there and be enough to continue.
    BackendConfigScope back(subscriptionConfig(world.server));
    EXPECT_EQ(nav->currentLocation(), "/auth/email");
    EXPECT_EQ(screen->input()->text(), "user@example.org");
    ASSERT_TRUE(button(screen, "continue")->isActive());
    tap(button(screen, "continue"));
    EXPECT_TRUE(runLoopUntil([&] { return page<EmailCodeScreen>() != nullptr; }, 20s));
}

TEST_F(SignInScreensTest, AnAnswerThatNeverEndsGivesEachScreenItsErrorAndLeavesItUsable) {
    // Bytes come far more often than the receive time-out: only the bound ends a request.
    TrickleServer trickle(100ms);
    BackendConfig config = subscriptionConfig(world.server);
    config.adminApiUrl = trickle.origin() + "/api";
    // Short bounds keep the test quick, and they lie well within the 20 seconds that expectAlert
    // waits.
    config.signInTimeout = 2s;
    config.tgVerifyTimeout = 2s;
    BackendConfigScope scoped(config);
    struct Row {
        QString location;
        std::function<void()> act;
        EmailAuthError error;
        std::function<bool()> usable;
    };
    // The actions look up their page when they run, not here, since the screens do not exist yet.
    // The email screens report a network error, while Telegram reports that its link could not be
    // had. Usable means something different for each: a button that is active, a field emptied for
    // a new code, or a button no longer busy.
    const std::vector<Row> rows = {
        {"/auth/email",
         [&] {
             typeInto(page<EmailAuthScreen>()->input(), "user@example.org");
             tap(button(page<EmailAuthScreen>(), "continue"));
         },
         EmailAuthError(EmailAuthError::Kind::network),
         [&] { return button(page<EmailAuthScreen>(), "continue")->isActive(); }},
        {"/auth/email/code?email=me%40example.org",
         [&] { QTest::keyClicks(page<EmailCodeScreen>()->input()->field(), "123456"); },
         EmailAuthError(EmailAuthError::Kind::network),
         [&] { return page<EmailCodeScreen>()->input()->text().isEmpty(); }},
        {"/auth/telegram", [&] { tap(page<TelegramAuthScreen>()->openButton()); },
         EmailAuthError(EmailAuthError::Kind::tgLinkFailed),
         [&] { return !page<TelegramAuthScreen>()->openButton()->isBusy(); }},
    };
    open("/auth");
    for (const auto& row : rows) {
        const std::string name = row.location.toStdString();
        startDetached(nav->push(row.location), "test page");
        ASSERT_TRUE(atLocation(row.location)) << name;
        row.act();
        expectAlert(errorText(row.error), AppLocalizations::of().closeAction());
        EXPECT_EQ(nav->currentLocation(), row.location) << name;
        EXPECT_TRUE(row.usable()) << name;
        nav->pop();
        ASSERT_TRUE(atLocation("/auth")) << name;
    }
    // One request for each screen, in order: an answer cut off by the bound is not asked for again
    // on its own.
    EXPECT_EQ(trickle.paths(), (std::vector<std::string>{"/api/tv/auth/request-email-code",
                                                         "/api/tv/auth/verify-email-code",
                                                         "/api/tv/auth/request-tg-link"}));
}

TEST_F(SignInScreensTest, ClosingAndChangingTheAddress) {
    open("/auth/email");
    typeInto(page<EmailAuthScreen>()->input(), "user@example.org");
    tap(button(page<EmailAuthScreen>(), "continue"));
    ASSERT_TRUE(runLoopUntil([&] { return page<EmailCodeScreen>() != nullptr; }, 20s));
    // Leads back to the screen where the address was entered, with the text still in place for
    // correcting.
    tap(button(page<EmailCodeScreen>(), "changeEmail"));
    ASSERT_TRUE(atLocation("/auth/email"));
    EXPECT_EQ(page<EmailAuthScreen>()->input()->text(), "user@example.org");
    tap(button(page<EmailAuthScreen>(), "continue"));
    ASSERT_TRUE(runLoopUntil([&] { return page<EmailCodeScreen>() != nullptr; }, 20s));
    // Closing the code screen leaves the whole email sign-in. The address screen beneath it goes
    // too, and only the chooser remains.
    tap(page<EmailCodeScreen>()->findChild<AuthHeader*>()->closeButton());
    ASSERT_TRUE(atLocation("/auth"));
    EXPECT_EQ(nav->locations(), QStringList({"/auth"}));
}

TEST_F(SignInScreensTest, TelegramOpensTheBotAndPollsUntilSignedIn) {
    // Four checks with four outcomes: not yet signed in, a rate limit of 86400 seconds, a server
    // error and at last the token. None of the first three may end the polling.
    world.server.script(Json::array({route("POST", "/api/tv/auth/verify-tg-link",
                                           Json::array({answer(200, {{"status", "pending"}}),
                                                        answer(429, {{"detail", {{"retry_after", 86400}}}}),
                                                        answer(500), answer(200, {{"token", "standin-account-token"}})}))}));
    open("/auth/telegram");
    auto* screen = page<TelegramAuthScreen>();
    tap(screen->openButton());
    // One pending wait means the link has arrived and the first check is scheduled. Advancing the
    // clock earlier would miss it, because the wait would then be counted from the later time.
    ASSERT_TRUE(runLoopUntil([&] { return time->pending() == 1u; }, 20s));
    EXPECT_EQ(launcher.launched, QStringList({"https://127.0.0.1/standin-bot"}));
    EXPECT_TRUE(screen->openButton()->isBusy());
    const std::string path = "/api/tv/auth/verify-tg-link";
    // Each wait: the first check, "pending", the clamped 429 wait, the 500 wait.
    const std::vector<std::chrono::seconds> waits = {2s, 2s, 300s, 3s};
    // Each round stops a second short of the wait, sees no new request, then adds the second and
    // sees exactly one. With i = 2 the clock moves 299 seconds and the count stays at 2; one more
    // second brings the third check. The day asked for by the 429 has thus been cut to 300
    // seconds.
    for (std::size_t i = 0; i < waits.size(); ++i) {
        time->advance(waits[i] - 1s);
        // Gives a check that comes too early real time to reach the server, where the next line
        // would catch it.
        runLoopFor(20ms);
        EXPECT_EQ(requestsTo(path), static_cast<int>(i)) << i;
        time->advance(1s);
        ASSERT_TRUE(runLoopUntil([&] { return requestsTo(path) == static_cast<int>(i) + 1; }, 20s)) << i;
        // After the last check there is no further wait to look for: the token has ended the
        // polling.
        if (i + 1 < waits.size()) {
            ASSERT_TRUE(runLoopUntil([&] { return time->pending() == 1u; }, 20s)) << i;
        }
    }
    EXPECT_EQ(Json::parse(world.server.requestsTo(path)[0]["body"].get<std::string>()), Json({{"start_param", "standin"}}));
    ASSERT_TRUE(atLocation("/home"));
    EXPECT_EQ(world.state().keys.size(), 1u);
}

TEST_F(SignInScreensTest, LeavingTheTelegramScreenStopsPolling) {
    world.server.script(Json::array(
        {route("POST", "/api/tv/auth/verify-tg-link", Json::array({answer(200, {{"status", "pending"}})}))}));
    open("/auth/telegram");
    auto* screen = page<TelegramAuthScreen>();
    tap(screen->openButton());
    ASSERT_TRUE(runLoopUntil([&] { return time->pending() == 1u; }, 20s));
    time->advance(2s);
    // The answer has been handled and the next check is already scheduled, so leaving now has a
    // wait to cancel.
    ASSERT_TRUE(runLoopUntil([&] { return requestsTo("/api/tv/auth/verify-tg-link") == 1 && time->pending() == 1u; }, 20s));
    tap(screen->findChild<AuthHeader*>()->closeButton());
    ASSERT_TRUE(atLocation("/auth"));
    // Far beyond the 2 seconds until the next check. A screen that left its timer behind would
    // send a second request here.
    time->advance(60s);
    runLoopFor(50ms);
    EXPECT_EQ(requestsTo("/api/tv/auth/verify-tg-link"), 1);
    // The wait itself must be gone, not just its effect.
    EXPECT_EQ(time->pending(), 0u);
}

TEST_F(SignInScreensTest, AnExpiredTelegramLinkEndsPolling) {
    // A 410 means the link is gone for good, unlike the 429 and the 500, after which polling goes
    // on.
    world.server.script(Json::array({route("POST", "/api/tv/auth/verify-tg-link", Json::array({answer(410)}))}));
    open("/auth/telegram");
    auto* screen = page<TelegramAuthScreen>();
    tap(screen->openButton());
    ASSERT_TRUE(runLoopUntil([&] { return time->pending() == 1u; }, 20s));
    time->advance(2s);
    expectAlert(errorText(EmailAuthError(EmailAuthError::Kind::tgLinkExpired)), AppLocalizations::of().closeAction());
    // The button must be free again, since it is the way to get a new link.
    EXPECT_FALSE(screen->openButton()->isBusy());
    EXPECT_EQ(time->pending(), 0u);
    // Polling has ended: the button asks for a new link.
    tap(screen->openButton());
    // The second request for a link shows that the tap started over and did not take up the
    // expired one.
    EXPECT_TRUE(runLoopUntil([&] { return requestsTo("/api/tv/auth/request-tg-link") == 2; }, 20s));
}

}  // namespace
}  // namespace tovra::test
