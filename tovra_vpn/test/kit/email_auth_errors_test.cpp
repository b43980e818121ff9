/*
 * Checks the texts for sign-in errors and retry waits, the dialogs that show them, and the flow
 * that follows an attempt to add keys. The first tests compare plain texts and single dialogs. The
 * flow tests start the flow with a prepared result, answer its dialogs in the order they appear,
 * and then run the task to its end. They judge it by the messages shown, the number of repeat
 * attempts and the number of times it went home.
 */
#include "kit_fixture.h"

#include "tovra_vpn/l10n/gen/app_localizations.h"
#include "tovra_vpn/presentation/common/widgets/pixel_alert_dialog.h"
#include "tovra_vpn/presentation/common/widgets/email_auth_errors.h"
#include "support/run_task.h"

namespace tovra::test {
namespace {

const AppLocalizations& texts() { return AppLocalizations::of(); }

class SignInTexts : public KitTest {
protected:
    PixelAlertDialog* alert() const { return dialog() ? qobject_cast<PixelAlertDialog*>(dialog()->content()) : nullptr; }
};

// Expected texts are written out in English, so these tests hold only while the localisation in
// use is English.
TEST_F(SignInTexts, RetryWaitTexts) {
    struct Case {
        std::optional<int> retryAfter;
        std::optional<QString> scope;
        QString expected;
    };
    // A positive number of seconds wins over the scope, so 45 with "day" gives "45 sec". Zero,
    // negative or missing seconds fall back to the scope: "day" gives 24 hours, and "hour" or no
    // scope gives 1 hour. From 60 seconds on, minutes are split off and the seconds are kept even
    // when zero: 125 = 2 × 60 + 5.
    const std::vector<Case> cases = {
        {45, std::nullopt, "45 sec"},      {125, std::nullopt, "2 min 5 sec"}, {60, std::nullopt, "1 min 0 sec"},
        {0, QString("day"), "24 hours"},   {std::nullopt, QString("day"), "24 hours"},
        {std::nullopt, std::nullopt, "1 hour"}, {-5, QString("hour"), "1 hour"}, {45, QString("day"), "45 sec"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(formatRetryAfter(c.retryAfter, c.scope, texts()), c.expected) << c.expected.toStdString();
        // The error stores its scope as std::string while the formatter takes a QString. The
        // conversion keeps a missing scope missing, so it does not turn into an empty text.
        const auto [title, message] = emailAuthErrorContent(EmailAuthError::rateLimit(c.retryAfter, c.scope ? std::optional<std::string>(c.scope->toStdString()) : std::nullopt), texts());
        EXPECT_EQ(title, "Too many requests");
        EXPECT_EQ(message, "Please try again in " + c.expected);
    }
}

TEST_F(SignInTexts, EveryErrorHasItsTitleAndMessage) {
    const std::vector<std::tuple<EmailAuthError, QString, QString>> table = {
        {EmailAuthError(EmailAuthError::Kind::tgLinkFailed), "Couldn't get the link", "Failed to create an authorization link. Please try again."},
        {EmailAuthError(EmailAuthError::Kind::tgLinkExpired), "Link expired", "Please request a new link and try again."},
        {EmailAuthError(EmailAuthError::Kind::linkExpired), "Link expired", "Please request a new link and try again."},
        {EmailAuthError(EmailAuthError::Kind::keyReissued), "", "The key has been reissued. Get a new link on the website or in the bot."},
        {EmailAuthError(EmailAuthError::Kind::invalidKey), "Invalid key", "Couldn't add the key. Check the format and try again."},
        {EmailAuthError(EmailAuthError::Kind::keyAlreadyAdded), "Key already added", "Cannot add the same key again"},
        {EmailAuthError(EmailAuthError::Kind::somethingWentWrong), "Error", "Something went wrong, please try again later"},
        {EmailAuthError(EmailAuthError::Kind::generic), "Error", "Authorization error, please try again later"},
        {EmailAuthError(EmailAuthError::Kind::authRetry), "Error", "Authorization error, please try again"},
        {EmailAuthError(EmailAuthError::Kind::noSubscription), "Subscription not active", texts().noSubscriptionMessage()},
        {EmailAuthError(EmailAuthError::Kind::codeExpired), "Code expired", "The code has expired. Please request a new one."},
        {EmailAuthError(EmailAuthError::Kind::invalidCode), "Invalid code", "The code is incorrect. Please try again."},
        {EmailAuthError(EmailAuthError::Kind::userNotFound), "User with this email is not registered",
         "You can register on our website or in the bot."},
        {EmailAuthError(EmailAuthError::Kind::invalidEmailFormat), "Error", "Invalid email format"},
        {EmailAuthError(EmailAuthError::Kind::network), "Error", "Check your internet connection"},
    };
    for (const auto& [error, title, message] : table) {
        const auto content = emailAuthErrorContent(error, texts());
        // Several rows share the title "Error", so the message is printed to tell which row
        // failed.
        EXPECT_EQ(content.first, title) << message.toStdString();
        EXPECT_EQ(content.second, message);
    }
}

// The alert's own title is the same for both errors. The error's title becomes the first paragraph
// of the message, and when it is empty, as for a reissued key, the message stands alone with no
// blank lines before it.
TEST_F(SignInTexts, ErrorDialogJoinsTitleAndMessageExceptWithoutATitle) {
    for (const auto& [error, expected] : std::vector<std::pair<EmailAuthError, QString>>{
             {EmailAuthError(EmailAuthError::Kind::keyReissued), texts().keyReissuedMessage()},
             {EmailAuthError(EmailAuthError::Kind::invalidCode), "Invalid code\n\nThe code is incorrect. Please try again."}}) {
        auto task = showEmailAuthError(window.get(), error);
        ASSERT_TRUE(waitForDialog());
        EXPECT_EQ(alert()->title(), texts().alertTitle());
        EXPECT_EQ(alert()->message(), expected);
        ASSERT_EQ(alert()->buttons().size(), 1);
        clickDialogButton(texts().closeAction());
        runTask(std::move(task));
    }
    // A tap outside closes it too.
    auto task = showEmailAuthError(window.get(), EmailAuthError(EmailAuthError::Kind::network));
    ASSERT_TRUE(waitForDialog());
    tapWindowAt(QPoint(200, 700));
    runTask(std::move(task));
}

// The prompt answers with a plain bool: only "try again" gives true, while closing it and tapping
// outside both give false.
TEST_F(SignInTexts, RetryPromptTextsAndAnswers) {
    struct Case {
        bool allFailed;
        QString answer;  // empty: tap outside
        bool expected;
    };
    for (const Case& c : std::vector<Case>{{true, "try again", true}, {false, "close", false}, {false, "", false}}) {
        auto task = showKeysRetryPrompt(window.get(), c.allFailed);
        ASSERT_TRUE(waitForDialog());
        EXPECT_EQ(alert()->message(), c.allFailed ? "Error\n\nSomething went wrong, please try again later"
                                                  : texts().keysPartlyFailedMessage());
        if (c.answer.isEmpty()) {
            tapWindowAt(QPoint(200, 700));
        } else {
            clickDialogButton(c.answer);
        }
        EXPECT_EQ(runTask(std::move(task)), c.expected);
    }
}

// Drives the sign-in result flow and answers its dialogs in turn.
class SignInFlow : public SignInTexts {
protected:
    void SetUp() override {
        SignInTexts::SetUp();
        // The screen is a child widget and not the window itself, so a test can delete it while
        // the window and an open dialog live on.
        screen = new QWidget(window.get());
        screen->resize(window->size());
        screen->show();
    }

    // Starts the flow with the result of a first attempt. Repeat attempts are counted and answered
    // from `next`, which therefore has to be set before "try again" is pressed.
    QCoro::Task<void> run(ApplyTvTokenResult first) {
        // This lambda is a coroutine that captures `this`. The capture lives in the closure and
        // not in the coroutine frame, so the closure has to stay alive until its task has
        // finished.
        return runSignInResultFlow(screen, first, [this]() -> QCoro::Task<ApplyTvTokenResult> {
            ++applications;
            co_return next;
        }, [this] { ++wentHome; });
    }

    // Waits for the next dialog, records its message and presses `label`.
    void answer(const QString& label) {
        ASSERT_TRUE(waitForDialog());
        // The message is read before the click, because the alert may be gone afterwards.
        shown << alert()->message();
        clickDialogButton(label);
        // Waits for this dialog to go, so that the next call does not record and press the same
        // one again. A failed assertion here ends only this helper and not the test that called
        // it.
        ASSERT_TRUE(waitForNoDialog());
    }

    QWidget* screen = nullptr;
    // The tests fill this by position: keys failed, added, already present, whether there were
    // keys before, and an error. For example, {1, 2, 0, true, nullopt} is one failure and two
    // additions on top of earlier keys.
    ApplyTvTokenResult next;
    int applications = 0;
    int wentHome = 0;
    QStringList shown;
};

// An error ends the flow once its dialog is closed, without going home.
TEST_F(SignInFlow, ErrorIsShownAndNothingNavigates) {
    auto flow = run({0, 0, 0, false, EmailAuthError(EmailAuthError::Kind::noSubscription)});
    answer(texts().closeAction());
    runTask(std::move(flow));
    EXPECT_EQ(wentHome, 0);
    EXPECT_TRUE(shown.first().startsWith(texts().noSubscriptionTitle()));
}

TEST_F(SignInFlow, FirstKeysGoHomeAtOnceAndEarlierKeysSeeKeysAdded) {
    // Runs to the end with no answer given, which works only because no dialog opens: two keys
    // were added and there were none before.
    runTask(run({0, 2, 0, false, std::nullopt}));
    EXPECT_EQ(wentHome, 1);
    EXPECT_EQ(dialog(), nullptr);

    // The same two additions, but with earlier keys, so the message comes first and going home
    // waits until it is closed. The counter carries on from the first run and reaches 2.
    auto flow = run({0, 2, 0, true, std::nullopt});
    answer(texts().closeAction());
    runTask(std::move(flow));
    EXPECT_EQ(shown, QStringList{texts().keysAddedMessage()});
    EXPECT_EQ(wentHome, 2);
}

TEST_F(SignInFlow, OnlyDuplicatesShowKeyAlreadyAddedThenHome) {
    auto flow = run({0, 0, 2, true, std::nullopt});
    answer(texts().closeAction());
    runTask(std::move(flow));
    EXPECT_EQ(shown, QStringList{"Key already added\n\nCannot add the same key again"});
    EXPECT_EQ(wentHome, 1);
}

TEST_F(SignInFlow, AllFailedThenARepeatThatAddsCountsEarlierKeys) {
    next = {0, 3, 0, true, std::nullopt};  // hadKeys read afresh after the first try
    // The first result says there were no earlier keys, but the repeat says there were. The "keys
    // added" dialog appears only if the flow uses the newer result; with the old one it would go
    // home at once and the second answer would find no dialog.
    auto flow = run({3, 0, 0, false, std::nullopt});
    answer(texts().tryAgain());
    answer(texts().closeAction());
    runTask(std::move(flow));
    EXPECT_EQ(applications, 1);
    EXPECT_EQ(shown, (QStringList{"Error\n\nSomething went wrong, please try again later", texts().keysAddedMessage()}));
    EXPECT_EQ(wentHome, 1);
}

// Declining the repeat does not discard what was added: with two new keys and earlier ones
// present, the flow still shows "keys added" and goes home without another attempt.
TEST_F(SignInFlow, DeclinedPromptWithSomeKeysAdded) {
    auto flow = run({1, 2, 0, true, std::nullopt});
    answer(texts().closeAction());  // the prompt
    answer(texts().closeAction());  // keys added
    runTask(std::move(flow));
    EXPECT_EQ(shown, (QStringList{texts().keysPartlyFailedMessage(), texts().keysAddedMessage()}));
    EXPECT_EQ(applications, 0);
    EXPECT_EQ(wentHome, 1);

    // Only the messages are cleared. wentHome keeps its 1 from the first half, so going home once
    // more makes it 2.
    shown.clear();
    auto nothing = run({2, 0, 0, false, std::nullopt});
    answer(texts().closeAction());
    runTask(std::move(nothing));
    EXPECT_EQ(wentHome, 2);  // nothing added: home at once
}

// The error of the repeat replaces the partial result: it is shown after the prompt, and the flow
// ends there without going home.
TEST_F(SignInFlow, RepeatThatFailsToFetchShowsTheError) {
    next = {0, 0, 0, false, EmailAuthError(EmailAuthError::Kind::network)};
    auto flow = run({1, 0, 0, false, std::nullopt});
    answer(texts().tryAgain());
    answer(texts().closeAction());
    runTask(std::move(flow));
    EXPECT_EQ(shown.last(), "Error\n\nCheck your internet connection");
    EXPECT_EQ(wentHome, 0);
}

TEST_F(SignInFlow, StopsWhenTheScreenIsGone) {
    auto flow = run({1, 1, 0, true, std::nullopt});
    ASSERT_TRUE(waitForDialog());
    // The prompt is still open at this point and can be pressed. When the flow resumes it has to
    // notice that its screen is gone, and end without repeating the attempt or going home.
    delete screen;
    clickDialogButton(texts().tryAgain());
    runTask(std::move(flow));
    EXPECT_EQ(applications, 0);
    EXPECT_EQ(wentHome, 0);
    EXPECT_EQ(dialog(), nullptr);
}

}  // namespace
}  // namespace tovra::test
