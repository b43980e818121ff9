/*
 * Opens the shared dialogs over a test window and checks their texts, their buttons, what closing
 * them gives back to the awaiting caller, and how the alert is sized and painted. A typical test
 * starts a dialog coroutine, keeps its task, drives the open dialog with clicks or taps, and only
 * then runs the task to its end to read the answer. That order matters: a task run before the
 * click would wait for an answer that nobody gives. Confirmation dialogs share one table of cases
 * run by two parameterised tests, while the other dialogs have tests of their own.
 */
#include "kit_fixture.h"

#include "tovra_vpn/l10n/gen/app_localizations.h"
#include "tovra_vpn/presentation/common/widgets/app_dialogs.h"
#include "tovra_vpn/presentation/common/widgets/pixel_action_button.h"
#include "tovra_vpn/presentation/common/widgets/pixel_alert_dialog.h"
#include "tovra_vpn/presentation/common/widgets/pixel_link_button.h"
#include "tovra_vpn/presentation/common/widgets/pixel_result_dialog.h"
#include "tovra_vpn/presentation/common/widgets/pixel_window.h"
#include "support/run_task.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QApplication>
#include <QTimer>

#include <stdexcept>

#include <functional>

namespace tovra::test {
namespace {

const AppLocalizations& texts() { return AppLocalizations::of(); }

class Dialogs : public KitTest {
protected:
    // Null both when no dialog is open and when the open one holds another kind of content, so
    // tests wait for the dialog before they dereference this.
    PixelAlertDialog* alert() const { return dialog() ? qobject_cast<PixelAlertDialog*>(dialog()->content()) : nullptr; }
    // Keeps the order of dialogButtons(), so comparing against a list checks the order of the
    // buttons as well as their texts.
    QStringList labels() const {
        QStringList out;
        for (QWidget* w : dialogButtons()) out << qobject_cast<QAbstractButton*>(w)->text();
        return out;
    }
};

// A confirmation dialog answered by one of its buttons or by a tap outside.
struct Confirmation {
    const char* name;
    // The answer has three states: true, false, and nullopt for a dialog closed without pressing a
    // button.
    std::function<QCoro::Task<std::optional<bool>>(QWidget*)> open;
    // The texts are functions, so they are looked up while a test runs and not when the table of
    // cases is built.
    std::function<QString()> title;
    std::function<QString()> message;
    std::function<QStringList()> buttons;
    // answers[i] belongs to buttons()[i]. The button test loops over this list and indexes the
    // labels with it, so it must not be longer than the list of buttons.
    std::vector<std::optional<bool>> answers;  // per button
    // Whether a tap outside closes the dialog; if so, the caller gets nullopt and not false.
    bool dismissible;
    bool icon;
};

class Confirmations : public Dialogs, public ::testing::WithParamInterface<Confirmation> {};

// A click ends the dialog, so every button needs a freshly opened one.
TEST_P(Confirmations, EachButtonGivesItsValue) {
    const Confirmation& c = GetParam();
    for (std::size_t i = 0; i < c.answers.size(); ++i) {
        auto task = c.open(window.get());
        ASSERT_TRUE(waitForDialog());
        EXPECT_EQ(alert()->title(), c.title());
        EXPECT_EQ(alert()->message(), c.message());
        EXPECT_EQ(labels(), c.buttons());
        // An empty icon rectangle means that the title bar has no icon.
        EXPECT_EQ(!alert()->window()->titleIconRect().isEmpty(), c.icon);
        clickDialogButton(c.buttons()[static_cast<int>(i)]);
        EXPECT_EQ(runTask(std::move(task)), c.answers[i]) << c.name << " button " << i;
        // The old dialog must be gone before the next pass, or that pass could check and click the
        // one just answered.
        EXPECT_TRUE(waitForNoDialog());
    }
}

TEST_P(Confirmations, TapOutsideClosesOnlyWhenDismissible) {
    const Confirmation& c = GetParam();
    auto task = c.open(window.get());
    ASSERT_TRUE(waitForDialog());
    // The first tap may already have closed the dialog, in which case the second is skipped. A
    // dialog that is not dismissible has to survive both.
    for (const QPoint at : {QPoint(200, 700), QPoint(200, 40)}) {  // dimmed layer, bright header strip
        if (!dialog()) break;
        tapWindowAt(at);
        // Gives the event loop time to act on the tap before dialog() is asked again.
        runLoopFor(std::chrono::milliseconds(5));
    }
    if (c.dismissible) {
        EXPECT_EQ(runTask(std::move(task)), std::nullopt);
    } else {
        EXPECT_NE(dialog(), nullptr);
        // The dialog is still waiting, so a button has to end the task. For deleteKey the last
        // label is the "no" button, and the last answer is false.
        clickDialogButton(c.buttons().last());
        EXPECT_EQ(runTask(std::move(task)), c.answers.back());
    }
}

// The reconnect dialog appears twice, once with its default message and once with the mask message
// passed in, to show that only the message changes.
INSTANTIATE_TEST_SUITE_P(
    Catalogue, Confirmations,
    ::testing::Values(
        Confirmation{"deleteKey", [](QWidget* w) { return showDeleteKeyDialog(w); },
                     [] { return texts().deleteKeyQuestion(); }, [] { return texts().deleteKeyCannotUndo(); },
                     [] { return QStringList{texts().yesDelete(), texts().noDelete()}; }, {true, false}, false, false},
        Confirmation{"changeConnectedKey", [](QWidget* w) { return showChangeConnectedKeyDialog(w); },
                     [] { return texts().warningTitle(); }, [] { return texts().changeConnectedKeyDescription(); },
                     [] { return QStringList{texts().disconnectButton(), texts().notDisconnectButton()}; },
                     {true, false}, false, true},
        Confirmation{"reconnectLocation", [](QWidget* w) { return showReconnectForLocationDialog(w); },
                     [] { return texts().warningTitle(); }, [] { return texts().locationReconnectRequired(); },
                     [] { return QStringList{texts().reconnectAction(), texts().cancelAction()}; }, {true, false},
                     true, true},
        Confirmation{"reconnectMask",
                     [](QWidget* w) { return showReconnectForLocationDialog(w, texts().maskReconnectRequired()); },
                     [] { return texts().warningTitle(); }, [] { return texts().maskReconnectRequired(); },
                     [] { return QStringList{texts().reconnectAction(), texts().cancelAction()}; }, {true, false},
                     true, true},
        Confirmation{"alienKey",
                     [](QWidget* w) {
                         // The dialog's task goes on after this lambda has returned, so a launcher
                         // local to the call would be gone by the time a button uses it. A static
                         // one outlives the task.
                         static RecordingUrlLauncher links;
                         return showAlienKeyDialog(w, links, "https://shop.example/buy");
                     },
                     [] { return texts().warningTitle(); }, [] { return texts().alienKeyDescription(); },
                     [] { return QStringList{texts().buyKey(), texts().riskDataButton()}; }, {false, true}, true,
                     true}),
    [](const auto& info) { return std::string(info.param.name); });

// Buying a key counts as refusing the one at hand: the first button opens the shop link and
// answers false, which is why the alienKey case above lists {false, true}.
TEST_F(Dialogs, AlienKeyBuyOpensTheLinkAndRefuses) {
    auto task = showAlienKeyDialog(window.get(), launcher, "https://shop.example/buy");
    clickDialogButton(texts().buyKey());
    EXPECT_EQ(runTask(std::move(task)), false);
    EXPECT_EQ(launcher.launched, QStringList{"https://shop.example/buy"});
}

TEST_F(Dialogs, AppErrorHasOneOkThatCloses) {
    auto task = showAppErrorDialog(window.get(), "boom");
    ASSERT_TRUE(waitForDialog());
    EXPECT_EQ(alert()->title(), texts().error());
    EXPECT_EQ(labels(), QStringList{texts().ok()});
    tapWindowAt(QPoint(200, 700));  // not dismissible
    runLoopFor(std::chrono::milliseconds(5));
    ASSERT_NE(dialog(), nullptr);
    clickDialogButton(texts().ok());
    runTask(std::move(task));
}

// With no callback for manual entry the dialog leaves that button out. The two link buttons only
// launch, so the test closes the dialog with a tap outside.
TEST_F(Dialogs, KeyReissuedWithoutManualEntryHasTwoLinkButtonsThatStayOpen) {
    auto task = showKeyReissuedDialog(window.get(), launcher, "https://t.me/bot", "https://site.example");
    ASSERT_TRUE(waitForDialog());
    EXPECT_EQ(labels(), (QStringList{texts().toWebsite(), texts().inBot()}));
    clickDialogButton(texts().toWebsite());
    clickDialogButton(texts().inBot());
    runLoopFor(std::chrono::milliseconds(5));
    EXPECT_NE(dialog(), nullptr);
    // The bot link is passed before the site link, but the website button is pressed first. The
    // expected order therefore also proves that each button opens its own link.
    EXPECT_EQ(launcher.launched, (QStringList{"https://site.example", "https://t.me/bot"}));
    tapWindowAt(QPoint(200, 700));
    runTask(std::move(task));
}

TEST_F(Dialogs, KeyReissuedManualEntryClosesThenRuns) {
    // openWhenRun starts as true, so the test passes only if the callback really ran and found no
    // dialog open.
    bool ran = false, openWhenRun = true;
    auto task = showKeyReissuedDialog(window.get(), launcher, "b", "s", [&] {
        ran = true;
        openWhenRun = dialog() != nullptr;
    });
    clickDialogButton(texts().authEnterKeyManually());
    runTask(std::move(task));
    EXPECT_TRUE(ran);
    EXPECT_FALSE(openWhenRun);
}

TEST_F(Dialogs, SessionExpiredRunsTheChosenWay) {
    for (const bool telegram : {true, false}) {
        QString chosen;
        // The email callback is passed first while the Telegram button is listed first, so
        // callbacks wired by position would give the wrong word here.
        auto task = showSessionExpiredDialog(window.get(), [&] { chosen = "email"; }, [&] { chosen = "telegram"; });
        ASSERT_TRUE(waitForDialog());
        EXPECT_EQ(labels(), (QStringList{texts().authImportFromTelegram(), texts().authImportFromEmail()}));
        clickDialogButton(telegram ? texts().authImportFromTelegram() : texts().authImportFromEmail());
        runTask(std::move(task));
        EXPECT_EQ(chosen, telegram ? "telegram" : "email");
    }
}

// The order is the reverse of manual entry: the retry callback runs with the dialog still on
// screen, and the dialog closes afterwards. The flag starts as false, so a callback that never
// runs fails the test too.
TEST_F(Dialogs, RenewSubscriptionRetriesWhileOpenThenCloses) {
    bool openDuringRetry = false;
    auto task = showRenewSubscriptionDialog(window.get(), launcher, "b", "s", [&] { openDuringRetry = dialog() != nullptr; });
    ASSERT_TRUE(waitForDialog());
    EXPECT_EQ(alert()->message(), texts().subscriptionRenewalDescr1() + "\n\n" + texts().subscriptionRenewalDescr2());
    EXPECT_EQ(labels(), (QStringList{texts().toWebsite(), texts().inBot(), texts().updateAction()}));
    clickDialogButton(texts().updateAction());
    runTask(std::move(task));
    EXPECT_TRUE(openDuringRetry);
}

// The first click launches the link and sets a guard that swallows further clicks for a while.
// Three clicks therefore give one launch, and a fourth after the guard has cleared gives the
// second.
TEST_F(Dialogs, GraceTariffLinkGuardOpensOnceWithinTheGuard) {
    auto task = showGraceTariffDialog(window.get(), launcher, "https://t.me/bot", "https://shop.example");
    ASSERT_TRUE(waitForDialog());
    ASSERT_EQ(alert()->linkButtons().size(), 2);
    PixelLinkButton* bot = alert()->linkButtons().first();
    EXPECT_EQ(bot->text(), texts().graceTariffBot());
    clickButton(bot);
    clickButton(bot);
    // A different link is blocked as well, so the guard belongs to the whole alert and not to one
    // button.
    clickButton(alert()->linkButtons().last());
    EXPECT_EQ(launcher.launched, QStringList{"https://t.me/bot"});
    EXPECT_TRUE(alert()->linkGuardSet());
    // Waits for the guard itself to clear, so the test does not depend on its exact length.
    EXPECT_TRUE(runLoopUntil([&] { return !alert()->linkGuardSet(); }));
    clickButton(bot);
    EXPECT_EQ(launcher.launched, (QStringList{"https://t.me/bot", "https://t.me/bot"}));
    EXPECT_NE(dialog(), nullptr);
    tapWindowAt(QPoint(200, 700));
    runTask(std::move(task));
}

// An empty list of actions falls back to a single OK button. With an action given, its button runs
// the callback and closes the dialog.
TEST_F(Dialogs, InformDialogWithoutButtonsHasOneOk) {
    auto task = showInformDialog(window.get(), "t", "m", {});
    ASSERT_TRUE(waitForDialog());
    EXPECT_EQ(labels(), QStringList{texts().ok()});
    EXPECT_TRUE(alert()->window()->titleIconRect().isEmpty());
    clickDialogButton(texts().ok());
    runTask(std::move(task));

    bool pressed = false;
    auto second = showInformDialog(window.get(), "t", "m", {{"go", [&] { pressed = true; }}});
    clickDialogButton("go");
    runTask(std::move(second));
    EXPECT_TRUE(pressed);
}

TEST_F(Dialogs, AlertWidthFollowsTheWindow) {
    // A window 393 wide leaves 30 pixels beside the alert. At 800 the same margin would give 770,
    // but 540 is expected, so the width stops growing with the window.
    for (const auto& [windowWidth, alertWidth] : std::vector<std::pair<int, int>>{{393, 363}, {800, 540}}) {
        window->resize(windowWidth, 752);
        auto task = showAppErrorDialog(window.get(), "m");
        ASSERT_TRUE(waitForDialog());
        runLoopFor(std::chrono::milliseconds(5));
        EXPECT_EQ(alert()->width(), alertWidth);
        // One pixel of slack covers integer rounding: an alert 540 wide centred in 800 spans 130
        // to 669, whose centre comes out as 399 and not 400.
        EXPECT_NEAR(alert()->geometry().center().x(), windowWidth / 2, 1);
        clickDialogButton(texts().ok());
        runTask(std::move(task));
    }
}

TEST_F(Dialogs, LongMessageScrollsWhileTitleAndButtonsStayInView) {
    QString message;
    // Twelve copies make the text taller than the alert may grow, so the message area has to
    // scroll.
    for (int i = 0; i < 12; ++i) message += texts().alienKeyDescription() + "\n";
    auto task = showAppErrorDialog(window.get(), message);
    ASSERT_TRUE(waitForDialog());
    runLoopFor(std::chrono::milliseconds(5));
    // The bounds assume a window 752 high and keep 60 pixels free above and below, so the alert
    // may reach down to 692.
    EXPECT_LE(alert()->geometry().bottom(), 752 - 60);
    EXPECT_GE(alert()->geometry().top(), 60);
    // A scroll bar maximum above zero means that the message does not fit its area.
    EXPECT_GT(alert()->messageArea()->verticalScrollBar()->maximum(), 0);
    QWidget* ok = dialogButtons().first();
    EXPECT_TRUE(ok->isVisible());
    // Maps the button's lower edge into window coordinates, because its own geometry is relative
    // to its parent.
    EXPECT_LE(ok->mapTo(window.get(), QPoint(0, ok->height())).y(), 752 - 60);
    clickDialogButton(texts().ok());
    runTask(std::move(task));
}

// A nested modal loop would not return until the dialog was answered. Here the call returns at
// once, and the timer keeps ticking while the question is still open.
TEST_F(Dialogs, OpeningDoesNotBlockTheEventLoop) {
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(1);
    auto task = showDeleteKeyDialog(window.get());
    // Control is back here at once, with the dialog open.
    EXPECT_NE(dialog(), nullptr);
    EXPECT_TRUE(runLoopUntil([&] { return ticks >= 3; }));
    clickDialogButton(texts().noDelete());
    EXPECT_EQ(runTask(std::move(task)), false);
}

// Destroys the window while a caller is suspended on its dialog. The caller must still resume, get
// nullopt, and leave its deleted page alone.
TEST_F(Dialogs, OwnerGoneResumesTheCallerWithNoAnswer) {
    auto owner = std::make_unique<QWidget>();
    owner->resize(393, 752);
    owner->setAttribute(Qt::WA_DontShowOnScreen);
    owner->show();
    auto* page = new QWidget(owner.get());
    // A QPointer turns null when its widget is deleted, which lets the resumed coroutine tell that
    // the page is gone.
    QPointer<QWidget> guard(page);
    bool touched = false;
    // The lambda captures nothing and takes all it needs as parameters. Coroutine parameters are
    // copied into the frame, while captures would stay in this temporary closure, which is
    // destroyed before the coroutine resumes.
    auto caller = [](QWidget* context, QPointer<QWidget> view, bool* touchedView) -> QCoro::Task<std::optional<bool>> {
        auto dialog = showChangeConnectedKeyDialog(context);
        const std::optional<bool> answer = co_await dialog;
        if (view) *touchedView = true;
        co_return answer;
    }(page, guard, &touched);
    // Asks for the topmost route of this owner, since the dialog is not opened over the fixture's
    // window.
    ASSERT_TRUE(runLoopUntil([&] { return DialogRoute::topmost(owner.get()) != nullptr; }));
    // Deletes the page too, as it is a child of the owner.
    owner.reset();
    EXPECT_EQ(runTask(std::move(caller)), std::nullopt);
    EXPECT_FALSE(touched);
}

TEST_F(Dialogs, ButtonsCloseTheTopmostDialog) {
    auto first = showAppErrorDialog(window.get(), "first");
    ASSERT_TRUE(waitForDialog());
    DialogRoute* lower = dialog();
    auto second = showDeleteKeyDialog(window.get());
    // A dialog is already open, so the wait is for the topmost one to differ from the first.
    ASSERT_TRUE(runLoopUntil([&] { return dialog() != lower; }));
    clickDialogButton(texts().yesDelete());
    EXPECT_EQ(runTask(std::move(second)), true);
    // Answering the upper dialog uncovers the same lower route, still open with its own task
    // unfinished.
    EXPECT_EQ(dialog(), lower);
    clickDialogButton(texts().ok());
    runTask(std::move(first));
}

// The success and failure looks behave alike: taps outside do nothing, and the callback runs after
// the dialog has closed.
TEST_F(Dialogs, ResultDialogClosesOnlyByItsButtonThenRuns) {
    for (const bool success : {true, false}) {
        bool ran = false, openWhenRun = true;
        auto task = showPixelResultDialog(window.get(), texts().qrKeysAddedSuccess(), texts().continueAction(), [&] {
            ran = true;
            openWhenRun = dialog() != nullptr;
        }, success);
        ASSERT_TRUE(waitForDialog());
        tapWindowAt(QPoint(200, 40));
        tapWindowAt(QPoint(200, 700));
        runLoopFor(std::chrono::milliseconds(5));
        ASSERT_NE(dialog(), nullptr);
        // The pixel at (5, 5) lies in the header strip. Its three channels must add up to less
        // than 384, an average below 128.
        const QImage shot = window->grab().toImage();
        // The barrier dims the whole window, the header strip too.
        EXPECT_LT(qRed(shot.pixel(5, 5)) + qGreen(shot.pixel(5, 5)) + qBlue(shot.pixel(5, 5)), 3 * 128);
        auto buttons = dialog()->findChildren<PixelActionButton*>();
        ASSERT_EQ(buttons.size(), 1);
        EXPECT_EQ(buttons.first()->text(), texts().continueAction());
        clickButton(buttons.first());
        runTask(std::move(task));
        EXPECT_TRUE(ran);
        EXPECT_FALSE(openWhenRun);
    }
}

TEST_F(Dialogs, AlertBarrierLeavesTheHeaderBright) {
    // Fills the window with plain white, so that the colour under the barrier is known exactly.
    window->setAutoFillBackground(true);
    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, Qt::white);
    window->setPalette(palette);
    auto task = showAppErrorDialog(window.get(), "m");
    ASSERT_TRUE(waitForDialog());
    const QImage shot = window->grab().toImage();
    // Row 80 is the last bright one and row 81 the first dimmed one. At 55 % black, 255 × 0.45 =
    // 114.75, which rounds to 115.
    EXPECT_EQ(shot.pixel(5, 80), qRgb(255, 255, 255));
    EXPECT_EQ(shot.pixel(5, 81), qRgb(115, 115, 115));  // white under black at 55 %
    clickDialogButton(texts().ok());
    runTask(std::move(task));
}

// With a null context the tasks still finish: the question gives nullopt and the error alert
// simply returns, so callers are not left suspended.
TEST_F(Dialogs, NoWindowToOpenOverGivesNoAnswer) {
    EXPECT_EQ(runTask(showDeleteKeyDialog(nullptr)), std::nullopt);
    runTask(showAppErrorDialog(nullptr, "m"));
    EXPECT_TRUE(QApplication::topLevelWidgets().contains(window.get()));
    // No stray window was shown, and the unused route goes away.
    const auto strayRoutes = [] {
        int count = 0;
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (qobject_cast<DialogRoute*>(top)) {
                EXPECT_FALSE(top->isVisible());
                ++count;
            }
        }
        return count;
    };
    // The first call checks at once that no route is visible. The wait after it lets the event
    // loop delete the unused ones, and each poll repeats the visibility check.
    strayRoutes();
    EXPECT_TRUE(runLoopUntil([&] { return strayRoutes() == 0; }));
}

TEST_F(Dialogs, FailingLinkActionStillClearsTheGuard) {
    QList<PixelAlertAction> actions;
    // The exception must neither escape from the click nor leave the guard set, or the links would
    // stay disabled for as long as the alert is open.
    actions << PixelAlertAction{"link", QString("assets/TG.webp"), [] { throw std::runtime_error("no browser"); }};
    auto task = showPixelAlert(window.get(), "t", "m", actions, true);
    ASSERT_TRUE(waitForDialog());
    clickButton(alert()->linkButtons().first());
    EXPECT_TRUE(alert()->linkGuardSet());
    // While the guard is set the link is also disabled, and it becomes usable again when the guard
    // clears.
    EXPECT_FALSE(alert()->linkButtons().first()->linkEnabled());
    EXPECT_TRUE(runLoopUntil([&] { return !alert()->linkGuardSet(); }));
    EXPECT_TRUE(alert()->linkButtons().first()->linkEnabled());
    EXPECT_NE(dialog(), nullptr);  // link rows never close the alert
    tapWindowAt(QPoint(200, 700));
    EXPECT_EQ(runTask(std::move(task)), std::nullopt);
}

TEST_F(Dialogs, GuardTimerDiesWithTheAlert) {
    auto task = showGraceTariffDialog(window.get(), launcher, "https://t.me/bot", "https://shop.example");
    ASSERT_TRUE(waitForDialog());
    clickButton(alert()->linkButtons().first());
    tapWindowAt(QPoint(200, 700));  // closed while the guard is set
    runTask(std::move(task));
    // Waits 100 ms longer than the guard lasts, so a timer that had outlived the alert would have
    // fired by now.
    runLoopFor(PixelAlertDialog::kLinkGuard + std::chrono::milliseconds(100));  // the timer must not fire on freed state
    EXPECT_EQ(dialog(), nullptr);
}

}  // namespace
}  // namespace tovra::test
