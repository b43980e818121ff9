#include "shell_fixture.h"

#include "tovra_vpn/presentation/windows/gates/deeplink_auth_gate.h"
#include "tovra_vpn/presentation/common/widgets/dialog_route.h"
#include "tovra_vpn/presentation/windows/gates/gate_layer.h"
#include "tovra_vpn/presentation/common/widgets/pixel_action_button.h"
#include "tovra_vpn/presentation/common/widgets/pixel_alert_dialog.h"
#include "support/run_task.h"

#include <QApplication>
#include <QTest>

namespace tovra::test {
namespace {

using namespace std::chrono_literals;

class DeeplinkGateTest : public ShellTest {
protected:
    // Has to run before alert() or press(), which both go through the gate pointer.
    DeeplinkAuthGate* makeGate() {
        gate = new DeeplinkAuthGate(auth, &links, &navigator());
        showInWindow(gate);
        return gate;
    }
    // Null while nothing is shown and also while the spinner is shown, since the cast accepts only
    // an alert.
    PixelAlertDialog* alert() const { return qobject_cast<PixelAlertDialog*>(gate->shown()); }
    QStringList buttonLabels() const {
        QStringList labels;
        if (alert())
            for (auto* button : alert()->pushButtons()) labels << button->text();
        return labels;
    }
    // Needs an open alert. It returns right after the tap, because the tap may replace the dialog
    // whose buttons the loop is walking.
    void press(const QString& label) {
        for (auto* button : alert()->pushButtons()) {
            if (button->text() == label) {
                tap(button);
                runLoopFor(2ms);
                return;
            }
        }
        ADD_FAILURE() << "no button " << label.toStdString();
    }
    static DeeplinkAuthView withResult(int failed, int added, int duplicates, bool hadKeys) {
        DeeplinkAuthView view;
        view.result = ApplyTvTokenResult{failed, added, duplicates, hadKeys, std::nullopt};
        return view;
    }

    StandinDeeplinkAuth auth;
    StandinDeepLinkReceiver links;
    DeeplinkAuthGate* gate = nullptr;
};

// Four links are delivered but only the auth one causes a call, and the holder gets the bare code
// "abc123" instead of the URL. The gate itself stays open until the holder changes its view.
TEST_F(DeeplinkGateTest, SignInLinksGoToTheHolderAndOtherLinksDoNothing) {
    makeGate();
    links.deliver(QUrl("virerovu://auth?code=abc123"));
    links.deliver(QUrl("virerovu://add?url=https%3A%2F%2Fexample.org%2Fsub"));
    links.deliver(QUrl("virerovu://settings"));
    links.deliver(QUrl("https://unrelated.example/whatever"));
    EXPECT_EQ(auth.calls, QStringList({"handleCode abc123"}));
    EXPECT_FALSE(gate->isBlocking());
}

TEST_F(DeeplinkGateTest, BusyShowsTheSpinnerOverEveryPageAndBlocksFocusAndBack) {
    makeGate();
    static_cast<void>(nav->push("/home"));
    ASSERT_EQ(nav->depth(), 2);
    DeeplinkAuthView busy;
    busy.busy = true;
    auth.set(busy);
    ASSERT_TRUE(gate->isBlocking());
    ASSERT_NE(gate->shown(), nullptr);
    EXPECT_EQ(gate->shown()->objectName(), "deeplinkSpinner");
    EXPECT_EQ(gate->layer()->geometry(), window->rect());
    // The 40 px spinner is centred in the 393 by 752 window: integer division puts it at x 176 and
    // y 356.
    EXPECT_EQ(gate->shown()->geometry(), QRect((393 - 40) / 2, (752 - 40) / 2, 40, 40));
    shoot(*window, "deeplink-busy");
    // A second link while busy goes to the holder, which ignores it itself.
    links.deliver(QUrl("virerovu://auth?code=second"));
    EXPECT_EQ(auth.calls, QStringList({"handleCode second"}));

    // The page field must not get focus while the gate blocks. Escape then goes to whichever
    // widget does hold it, and the depth of 2 shows that no page was popped.
    pageField()->setFocus();
    EXPECT_NE(QApplication::focusWidget(), pageField());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_EQ(nav->depth(), 2);
    tap(gate->layer(), QPoint(4, 4));
    EXPECT_TRUE(gate->isBlocking());
    // The topmost widget in the corner is the gate's layer, so a click there cannot reach the
    // page.
    EXPECT_EQ(window->childAt(QPoint(4, 4)), gate->layer());

    // A busy state that also carries a message shows the message.
    busy.alreadySignedIn = true;
    auth.set(busy);
    ASSERT_NE(alert(), nullptr);
    // A default view means there is nothing to show: the gate opens and the page can take focus
    // again.
    auth.set(DeeplinkAuthView{});
    EXPECT_FALSE(gate->isBlocking());
    pageField()->setFocus();
    EXPECT_EQ(QApplication::focusWidget(), pageField());
}

TEST_F(DeeplinkGateTest, NetworkErrorOffersRetryAndCloseOnlyClears) {
    makeGate();
    static_cast<void>(nav->push("/keys"));
    DeeplinkAuthView failed;
    failed.error = EmailAuthError(EmailAuthError::Kind::network);
    failed.code = "abc";
    auth.set(failed);
    ASSERT_NE(alert(), nullptr);
    EXPECT_EQ(alert()->title(), "Alert");
    EXPECT_TRUE(alert()->message().contains("\n\n"));
    EXPECT_EQ(buttonLabels(), QStringList({"try again", "close"}));
    shoot(*window, "deeplink-error");
    press("try again");
    EXPECT_EQ(auth.calls, QStringList({"retry"}));
    press("close");
    EXPECT_EQ(auth.calls, QStringList({"retry", "consume"}));
    EXPECT_FALSE(gate->isBlocking());
    // The user stays where they were.
    EXPECT_EQ(nav->currentLocation(), "/keys");

    DeeplinkAuthView other;
    // An expired link, here set without a code, offers no retry.
    other.error = EmailAuthError(EmailAuthError::Kind::linkExpired);
    auth.set(other);
    EXPECT_EQ(buttonLabels(), QStringList({"close"}));
}

TEST_F(DeeplinkGateTest, OutcomesPickTheirDialogAndLeadHome) {
    struct Case {
        const char* name;
        DeeplinkAuthView view;
        const char* title;  // none: no dialog
        QStringList buttons;
        const char* messageStart;
    };
    DeeplinkAuthView signedIn;
    signedIn.alreadySignedIn = true;
    // The numbers are failed, added and duplicates, then whether the user had keys before. One
    // failure is enough for a retry, even next to an added key. Two added keys with no failure
    // give a dialog only to a user who had keys; for first keys the gate goes straight home.
    const std::vector<Case> cases = {
        {"already signed in", signedIn, "Alert", {"close"}, "You are already signed in"},
        {"every key failed", withResult(2, 0, 0, true), "Alert", {"try again", "close"}, "Error\n\n"},
        {"some keys failed", withResult(1, 1, 0, false), "Alert", {"try again", "close"}, ""},
        {"keys added to a user with keys", withResult(0, 2, 0, true), "Keys added", {"close"}, "Key added successfully"},
        {"every key already there", withResult(0, 0, 3, false), "Alert", {"close"},
         "Key already added\n\nCannot add the same key again"},
        {"first keys", withResult(0, 2, 0, false), nullptr, {}, ""},
        {"account without keys", withResult(0, 0, 0, true), nullptr, {}, ""},
    };
    makeGate();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting from another page in each case makes the later arrival at /home a real move.
        nav->go("/keys");
        auth.calls.clear();
        auth.set(c.view);
        if (c.title) {
            ASSERT_NE(alert(), nullptr);
            EXPECT_EQ(alert()->title(), c.title);
            EXPECT_TRUE(alert()->message().startsWith(c.messageStart)) << alert()->message().toStdString();
            EXPECT_EQ(buttonLabels(), c.buttons);
            EXPECT_EQ(nav->currentLocation(), "/keys");
            if (c.buttons.contains("try again")) {
                press("try again");
                EXPECT_EQ(auth.calls, QStringList({"retryKeys"}));
                auth.calls.clear();
            }
            press("close");
        } else {
            EXPECT_FALSE(gate->isBlocking());
            // Without a dialog no button triggers the move, so the test waits for the gate to
            // navigate and consume the view by itself.
            ASSERT_TRUE(runLoopUntil([&] { return nav->currentLocation() == "/home"; }));
        }
        EXPECT_EQ(auth.calls, QStringList({"consume"}));
        EXPECT_FALSE(gate->isBlocking());
        EXPECT_EQ(nav->currentLocation(), "/home");
    }
    shoot(*window, "deeplink-idle");
}

TEST_F(DeeplinkGateTest, KeysAddedDialogInArabic) {
    useLanguage("ar");
    makeGate();
    auth.set(withResult(0, 1, 0, true));
    ASSERT_NE(alert(), nullptr);
    EXPECT_EQ(alert()->layoutDirection(), Qt::RightToLeft);
    shoot(*window, "deeplink-keys-added");
}

TEST_F(DeeplinkGateTest, DialogsOpenedAfterTheGateStayUnderIt) {
    makeGate();
    DeeplinkAuthView signedIn;
    signedIn.alreadySignedIn = true;
    auth.set(signedIn);
    ASSERT_TRUE(gate->isBlocking());
    // This dialog opens while the gate is already blocking, yet the corner must still belong to
    // the gate's layer.
    auto alertTask = showPixelAlert(nav->currentPage(), "under", "opened later", {});
    runLoopFor(5ms);
    EXPECT_EQ(window->childAt(QPoint(4, 4)), gate->layer());
    // The alert's task ends only when its dialog closes, so closing comes before waiting for the
    // task.
    DialogRoute::closeTop(window.get());
    runTask(std::move(alertTask));
}

}  // namespace
}  // namespace tovra::test
