// The key refresh with its feedback, the reissue feedback and the texts of
// connection errors, over the real keys and connection holders.
#include "home_fixture.h"

#include "tovra_vpn/core/errors/key_reissued_failure.h"
#include "tovra_vpn/core/errors/network_failure.h"
#include "tovra_vpn/core/errors/subscription_expired_failure.h"
#include "tovra_vpn/core/errors/tv_session_invalid_failure.h"
#include "tovra_vpn/core/errors/unknown_failure.h"
#include "tovra_vpn/core/router/navigator.h"
#include "tovra_vpn/l10n/gen/app_localizations.h"
#include "tovra_vpn/presentation/common/key_feedback/key_refresh.h"
#include "tovra_vpn/presentation/common/key_feedback/key_reissue_ui.h"
#include "tovra_vpn/presentation/common/frame/vpn_error_ui.h"

#include <QTest>

namespace tovra::test {
namespace {

// Runs the refresh and reissue coroutines on the test loop against scripted repository answers,
// and checks which dialog comes up, where its buttons lead and when the caller resumes. Tests that
// need just the end result use runTask; those that look at a dialog or a held download while the
// call is pending use start and poll its done flag. world.repository->refresh supplies the answer,
// and refreshGate holds the download so that a test can change the list or delete the view in
// between. A call that shows a dialog stays pending until that dialog is over, so tests close it
// before waiting for done.
const AppLocalizations& texts() { return AppLocalizations::of(); }

// Starts `task` on the loop and tells when it ended.
struct Running {
    // Shared because the coroutine keeps its own copy: a test that returns early on a failed
    // ASSERT drops its Running, and the coroutine can still write the flag later.
    std::shared_ptr<bool> done = std::make_shared<bool>(false);
};
// A QCoro task runs at once up to its first suspension, so the call is already under way when this
// returns. The wrapper's own task is dropped, which detaches it, and the flag is the one way left
// to see the end.
template <typename T>
Running start(QCoro::Task<T> task) {
    Running running;
    // The lambda captures nothing on purpose. Parameters are moved into the coroutine frame, while
    // captures would live in the closure, a temporary that dies at the end of this statement with
    // the coroutine possibly still suspended.
    [](QCoro::Task<T> t, std::shared_ptr<bool> done) -> QCoro::Task<void> {
        co_await std::move(t);
        *done = true;
    }(std::move(task), running.done);
    return running;
}

// Starts with two stored keys, k1 with server "a" and k2 with server "b", and the keys page open.
// Nothing is connected until a test calls connectKey, so k2 serves as the key not in use.
class KeyFeedbackTest : public HomeTest {
protected:
    void SetUp() override {
        HomeTest::SetUp();
        storeKeys({makeKey({.id = "k1", .servers = {"a"}}), makeKey({.id = "k2", .servers = {"b"}})});
        open("/keys");
    }
    // Looked up at each call, so after a navigation it gives the new page; a test that needs a
    // view it can delete makes its own widget.
    QWidget* view() const { return navigator->currentPage(); }
    const ScreenContext& context() const { return navigator->context(); }
    // The id must be in the list, as the result is dereferenced unchecked. It returns a copy of
    // the key as it is now, so call it again after a refresh to see the new servers.
    VpnKey key(const std::string& id) { return *keysState().keyById(id); }
    // A failed ASSERT here returns from this helper alone, not from the calling test.
    void connectKey(const std::string& id) {
        runTask(connection().connect(key(id)));
        ASSERT_TRUE(waitForStatus(VpnConnectionStatus::connected));
    }
};

TEST(VpnErrorText, EveryCodeHasItsSentence) {
    // The table holds English sentences, so the language is set before the texts are fetched and
    // stays set for the whole test.
    LocalizationScope scope{AppLocale("en")};
    const auto& t = AppLocalizations::of();
    // The codes are listed by hand, so a new VpnErrorCode needs its own row. The two rows that
    // take their text from t check which message the code selects, not its wording.
    const std::vector<std::pair<VpnErrorCode, QString>> table = {
        {VpnErrorCode::noLocations, "No available locations for this key."},
        {VpnErrorCode::keyReissued, "The key has been reissued. Get a new link on the website or in the bot."},
        {VpnErrorCode::noPermission, "VPN permission denied. Allow the VPN connection to continue."},
        {VpnErrorCode::portsUnavailable, "Couldn't allocate local ports. Close other VPN apps and try again."},
        {VpnErrorCode::configWriteFailed, "Couldn't save the connection configuration."},
        {VpnErrorCode::singBoxStartFailed, "Couldn't start the VPN service. Restart the app and try again."},
        {VpnErrorCode::xrayStartFailed, "Couldn't start the connection core. Restart the app and try again."},
        {VpnErrorCode::proxySetFailed, t.vpnErrorProxySetFailed()},
        {VpnErrorCode::changeLocationFailed, "Couldn't change the location. Please try again."},
        {VpnErrorCode::platformNotSupported, t.vpnErrorPlatformNotSupported()},
        {VpnErrorCode::unknown, "Connection error. Please try again."},
    };
    for (const auto& [code, text] : table) EXPECT_EQ(vpnErrorText(t, code), text) << enumName(code);
    // A code from outside the list reads as an unknown failure.
    EXPECT_EQ(vpnErrorText(t, static_cast<VpnErrorCode>(99)), t.vpnErrorUnknown());
}

TEST_F(KeyFeedbackTest, ARefreshOfAKeyNotInUseSucceedsSilently) {
    // A KeyResult holds the key first and the failure second: success is a key with nullptr, a
    // failure is nullopt with the failure set.
    world.repository->refresh = [](const VpnKey& k) {
        return KeyResult{k.withStatics({server("fresh")}, testNow()), nullptr};
    };
    runTask(refreshKeyWithFeedback(view(), context(), key("k2")));
    EXPECT_EQ(titles(key("k2")), std::vector<std::string>{"fresh"});
    EXPECT_EQ(alert(), nullptr);
    EXPECT_TRUE(world.service->connectCalls.empty());
}

TEST_F(KeyFeedbackTest, ARefreshOfTheKeyInUseReconnectsWithItsFreshServers) {
    connectKey("k1");
    world.repository->refresh = [](const VpnKey& k) {
        return KeyResult{k.withStatics({server("fresh")}, testNow()), nullptr};
    };
    runTask(refreshKeyWithFeedback(view(), context(), key("k1")));
    ASSERT_TRUE(waitForStatus(VpnConnectionStatus::connected));
    // One call comes from connectKey and the second from the reconnect, so back() below is the
    // refreshed key.
    ASSERT_EQ(world.service->connectCalls.size(), 2u);
    EXPECT_EQ(titles(world.service->connectCalls.back().key), std::vector<std::string>{"fresh"});
    EXPECT_EQ(alert(), nullptr);
}

TEST_F(KeyFeedbackTest, ARefreshedKeyInUseThatLeftTheListIsNotReconnected) {
    connectKey("k1");
    // Held before the refresh starts, so that the download is sure to stop at the gate. Waiting
    // for one waiter then proves that the deletion falls in the middle of the download.
    world.repository->refreshGate.hold();
    auto refresh = start(refreshKeyWithFeedback(view(), context(), key("k1")));
    ASSERT_TRUE(runLoopUntil([&] { return world.repository->refreshGate.waiting() == 1; }));
    // The list loses the key while its download runs.
    runTask(world.keys().deleteKey("k1"));
    ASSERT_FALSE(keysState().keyById("k1"));
    // The gate stops holding new arrivals first, then the waiting download is let go.
    world.repository->refreshGate.hold(false);
    world.repository->refreshGate.releaseAll();
    ASSERT_TRUE(runLoopUntil([&] { return *refresh.done; }));
    // The one call is connectKey's own; a reconnect would make it two.
    EXPECT_EQ(world.service->connectCalls.size(), 1u);
    EXPECT_EQ(alert(), nullptr);
}

// The texts and failures are functions because googletest builds the parameters before any SetUp
// runs. Called in the test body, they read the language in force there.
struct FailureCase {
    // Also becomes the end of the test's name, so it must be unique and made of letters, digits or
    // underscores.
    const char* name;
    std::function<FailurePtr()> failure;
    std::function<QString()> title;
    std::function<QString()> message;
    // Compared as a list, so the order of the buttons counts too.
    std::function<QStringList()> labels;
    std::function<QString()> closeWith;  // a button that closes it, or empty: close by a tap outside
};

// Adds the parameter to the existing fixture, so these cases start from the same two keys and open
// page.
class RefreshFailures : public KeyFeedbackTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(RefreshFailures, EachFailureShowsItsDialog) {
    const FailureCase& c = GetParam();
    const FailurePtr failure = c.failure();
    // The failure is captured by value because the repository keeps this function beyond the
    // statement.
    world.repository->refresh = [failure](const VpnKey&) { return KeyResult{std::nullopt, failure}; };
    auto refresh = start(refreshKeyWithFeedback(view(), context(), key("k2")));
    ASSERT_TRUE(waitForAlert()) << c.name;
    EXPECT_EQ(alert()->title(), c.title()) << c.name;
    EXPECT_EQ(alert()->message(), c.message()) << c.name;
    EXPECT_EQ(alertLabels(), c.labels()) << c.name;
    // The refresh completes only when its dialog is over.
    runLoopFor(std::chrono::milliseconds(20));
    // The short run of the loop before this gives a call that does not wait for its dialog the
    // time to finish and be noticed.
    EXPECT_FALSE(*refresh.done);
    if (c.closeWith) {
        clickAlertButton(c.closeWith());
    } else {
        DialogRoute::topmost(navigator.get())->close();
    }
    ASSERT_TRUE(runLoopUntil([&] { return *refresh.done; })) << c.name;
    EXPECT_TRUE(world.service->connectCalls.empty());
}

// Network and unknown failures share one plain dialog closed by OK. The other three offer choices
// instead, so they pass nullptr and are closed without choosing. The last lambda names the tests,
// for example Feedback/RefreshFailures.EachFailureShowsItsDialog/network.
INSTANTIATE_TEST_SUITE_P(
    Feedback, RefreshFailures,
    ::testing::Values(
        FailureCase{"network", [] { return FailurePtr(NetworkFailure::create("down")); },
                    [] { return texts().error(); }, [] { return texts().keyUpdateFailed(); },
                    [] { return QStringList{texts().ok()}; }, [] { return texts().ok(); }},
        FailureCase{"unknown", [] { return FailurePtr(UnknownFailure::instance()); },
                    [] { return texts().error(); }, [] { return texts().keyUpdateFailed(); },
                    [] { return QStringList{texts().ok()}; }, [] { return texts().ok(); }},
        FailureCase{"reissued", [] { return FailurePtr(KeyReissuedFailure::create("reissued")); },
                    [] { return texts().alertTitle(); }, [] { return texts().keyReissuedMessage(); },
                    [] { return QStringList{texts().toWebsite(), texts().inBot(), texts().authEnterKeyManually()}; },
                    nullptr},
        FailureCase{"session", [] { return FailurePtr(TvSessionInvalidFailure::create("gone")); },
                    [] { return texts().alertTitle(); }, [] { return texts().sessionExpiredMessage(); },
                    [] { return QStringList{texts().authImportFromTelegram(), texts().authImportFromEmail()}; },
                    nullptr},
        FailureCase{"expired", [] { return FailurePtr(SubscriptionExpiredFailure::create("402")); },
                    [] { return texts().subscriptionRenewalTitle(); },
                    [] { return texts().subscriptionRenewalDescr1() + "\n\n" + texts().subscriptionRenewalDescr2(); },
                    [] { return QStringList{texts().toWebsite(), texts().inBot(), texts().updateAction()}; },
                    nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(KeyFeedbackTest, RenewalRetryRunsTheWholeRefreshAgainAndAwaitsIt) {
    int round = 0;
    world.repository->refresh = [&round](const VpnKey& k) {
        ++round;
        // Downloads 1 and 2 report an expired subscription and the third succeeds, so exactly two
        // presses of update are needed.
        if (round < 3) return KeyResult{std::nullopt, SubscriptionExpiredFailure::create("402")};
        return KeyResult{k.withStatics({server("renewed")}, testNow()), nullptr};
    };
    auto refresh = start(refreshKeyWithFeedback(view(), context(), key("k2")));
    // Pass 1 sees the dialog of download 1 and starts download 2; pass 2 sees the dialog of
    // download 2 and starts download 3, which succeeds. That leaves round at 3.
    for (int i = 1; i <= 2; ++i) {
        ASSERT_TRUE(waitForAlert());
        EXPECT_EQ(alert()->title(), texts().subscriptionRenewalTitle());
        // Closed only now, with the dialog already up, so that it catches the retry's download and
        // not the one before it.
        world.repository->refreshGate.hold();
        clickAlertButton(texts().updateAction());
        // The dialog is gone before the next download ends, and the first
        // call is still waiting for it.
        ASSERT_TRUE(waitForNoAlert());
        ASSERT_TRUE(runLoopUntil([&] { return world.repository->refreshGate.waiting() == 1; }));
        EXPECT_FALSE(*refresh.done);
        world.repository->refreshGate.hold(false);
        world.repository->refreshGate.releaseAll();
    }
    ASSERT_TRUE(runLoopUntil([&] { return *refresh.done; }));
    EXPECT_EQ(round, 3);
    EXPECT_EQ(titles(key("k2")), std::vector<std::string>{"renewed"});
    EXPECT_EQ(alert(), nullptr);
}

TEST_F(KeyFeedbackTest, RenewalClosedWithoutRetryEndsTheRefresh) {
    world.repository->refresh = [](const VpnKey&) {
        return KeyResult{std::nullopt, SubscriptionExpiredFailure::create("402")};
    };
    auto refresh = start(refreshKeyWithFeedback(view(), context(), key("k2")));
    ASSERT_TRUE(waitForAlert());
    // Opening the bot leaves the dialog up, which is why it still has to be closed below before
    // the refresh can end.
    clickAlertButton(texts().inBot());
    EXPECT_FALSE(launcher.opened.isEmpty());
    DialogRoute::topmost(navigator.get())->close();
    ASSERT_TRUE(runLoopUntil([&] { return *refresh.done; }));
    // Closing the dialog must not count as a retry, which would add a second call.
    EXPECT_EQ(world.repository->refreshCalls.size(), 1u);
}

TEST_F(KeyFeedbackTest, AViewGoneBeforeTheRefreshEndsShowsNothing) {
    world.repository->refresh = [](const VpnKey&) { return KeyResult{std::nullopt, NetworkFailure::create("down")}; };
    world.repository->refreshGate.hold();
    // A separate widget instead of view(), so that it can be deleted while the navigator and its
    // current page live on.
    auto* page = new QWidget(navigator.get());
    auto refresh = start(refreshKeyWithFeedback(page, context(), key("k2")));
    ASSERT_TRUE(runLoopUntil([&] { return world.repository->refreshGate.waiting() == 1; }));
    // Deleted while the download is held, so the refresh resumes with its view already gone.
    delete page;
    world.repository->refreshGate.hold(false);
    world.repository->refreshGate.releaseAll();
    ASSERT_TRUE(runLoopUntil([&] { return *refresh.done; }));
    // The call has ended, but a dialog opened late would need a turn of the loop to appear.
    runLoopFor(std::chrono::milliseconds(20));
    EXPECT_EQ(alert(), nullptr);
}

TEST_F(KeyFeedbackTest, OneReissueFeedbackAtATime) {
    const FailurePtr failure = KeyReissuedFailure::create("reissued");
    auto first = start(showKeyReissueFeedback(view(), context(), failure));
    ASSERT_TRUE(waitForAlert());
    // Kept to compare by address: the second call must neither replace this dialog nor put another
    // on top.
    DialogRoute* shown = DialogRoute::topmost(navigator.get());
    // Carries a different failure from the first, and has to end at once while the first is still
    // pending.
    auto second = start(showKeyReissueFeedback(view(), context(), TvSessionInvalidFailure::create("gone")));
    ASSERT_TRUE(runLoopUntil([&] { return *second.done; }));
    EXPECT_EQ(DialogRoute::topmost(navigator.get()), shown);
    EXPECT_FALSE(*first.done);
    shown->close();
    ASSERT_TRUE(runLoopUntil([&] { return *first.done; }));
    // The record is cleared: the next one opens.
    auto third = start(showKeyReissueFeedback(view(), context(), TvSessionInvalidFailure::create("gone")));
    ASSERT_TRUE(waitForAlert());
    EXPECT_EQ(alert()->message(), texts().sessionExpiredMessage());
    DialogRoute::topmost(navigator.get())->close();
    ASSERT_TRUE(runLoopUntil([&] { return *third.done; }));
}

TEST_F(KeyFeedbackTest, AFeedbackWhoseViewIsGoneNoLongerBlocks) {
    auto* page = new QWidget(navigator.get());
    auto first = start(showKeyReissueFeedback(page, context(), nullptr));
    ASSERT_TRUE(waitForAlert());
    // The first dialog may outlast its page, so the wait below asks for a different route with the
    // session text; an alert alone would not tell the two apart.
    DialogRoute* older = DialogRoute::topmost(navigator.get());
    delete page;
    auto second = start(showKeyReissueFeedback(view(), context(), TvSessionInvalidFailure::create("gone")));
    ASSERT_TRUE(runLoopUntil([&] {
        return alert() && DialogRoute::topmost(navigator.get()) != older &&
               alert()->message() == texts().sessionExpiredMessage();
    }));
    EXPECT_FALSE(*second.done);
    DialogRoute::topmost(navigator.get())->close();
    ASSERT_TRUE(runLoopUntil([&] { return *second.done; }));
    // Whether the older dialog is still there is left open. If it is, it must be closed so that
    // the first call can end.
    if (DialogRoute* left = DialogRoute::topmost(navigator.get())) left->close();
    ASSERT_TRUE(runLoopUntil([&] { return *first.done; }));
}

TEST_F(KeyFeedbackTest, ReissueFeedbackChoices) {
    // No failure at all reads as a reissued key; manual entry opens the add screen.
    auto none = start(showKeyReissueFeedback(view(), context(), nullptr));
    ASSERT_TRUE(waitForAlert());
    EXPECT_EQ(alert()->message(), texts().keyReissuedMessage());
    clickAlertButton(texts().authEnterKeyManually());
    ASSERT_TRUE(runLoopUntil([&] { return *none.done; }));
    ASSERT_TRUE(runLoopUntil([&] { return navigator->currentLocation() == "/keys/add"; }));
    // Returns to the keys page, so that view() gives the next part the same kind of page to open
    // its dialog over.
    navigator->pop();

    // Without manual entry the dialog has the two link buttons only.
    auto noManual = start(showKeyReissueFeedback(view(), context(), UnknownFailure::instance(),
                                                 {.offerManualEntry = false}));
    ASSERT_TRUE(waitForAlert());
    EXPECT_EQ(alertLabels(), (QStringList{texts().toWebsite(), texts().inBot()}));
    DialogRoute::topmost(navigator.get())->close();
    ASSERT_TRUE(runLoopUntil([&] { return *noManual.done; }));

    // The session dialog signs in again by e-mail.
    auto session = start(showKeyReissueFeedback(view(), context(), TvSessionInvalidFailure::create("gone")));
    clickAlertButton(texts().authImportFromEmail());
    ASSERT_TRUE(runLoopUntil([&] { return *session.done; }));
    ASSERT_TRUE(runLoopUntil([&] { return navigator->currentLocation() == "/auth/email"; }));
    navigator->pop();

    // The renewal's update runs the retry once the dialog has closed.
    int retries = 0;
    // Starts as true, so the check at the end passes only if the retry ran and found no dialog.
    bool openAtRetry = true;
    auto expired = start(showKeyReissueFeedback(view(), context(), SubscriptionExpiredFailure::create("402"),
                                                {.onRetry = [&] {
                                                    // Both variables are captured by reference, which
                                                    // holds because the test waits for the call to end
                                                    // before they go out of scope.
                                                    ++retries;
                                                    openAtRetry = alert() != nullptr;
                                                }}));
    clickAlertButton(texts().updateAction());
    ASSERT_TRUE(runLoopUntil([&] { return *expired.done; }));
    EXPECT_EQ(retries, 1);
    EXPECT_FALSE(openAtRetry);
}

}  // namespace
}  // namespace tovra::test
