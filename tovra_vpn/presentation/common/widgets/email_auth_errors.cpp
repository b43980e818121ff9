/*
 * Turns sign-in errors and key results into alerts, and runs the sequence of alerts that ends a
 * sign-in. emailAuthErrorContent() picks the texts, the show functions open an alert with them,
 * and runSignInResultFlow() awaits those alerts one after another. The buttons close the topmost
 * dialog with a value, which the retry prompt maps to a bool. The screen may vanish during any
 * wait, so the flow checks it again before going on.
 */
#include "tovra_vpn/presentation/common/widgets/email_auth_errors.h"

#include "tovra_vpn/l10n/gen/app_localizations.h"
#include "tovra_vpn/presentation/common/widgets/dialog_route.h"
#include "tovra_vpn/presentation/common/widgets/pixel_alert_dialog.h"

#include <type_traits>

namespace tovra {

namespace {

bool shown(const QPointer<QWidget>& screen) { return screen && screen->isVisible(); }


QList<PixelAlertAction> closeButtons(const QString& label, QWidget* context) {
    QList<PixelAlertAction> list;
    list << PixelAlertAction{label, std::nullopt, DialogRoute::closer(context)};
    return list;
}

// A tap outside gives no value and counts as a refusal, as does a value that is not a bool.
bool isTryAgain(const DialogValue& value) { return value && value->typeId() == QMetaType::Bool && value->toBool(); }

}  // namespace

// 45 gives "45 sec" and 125 gives 2 minutes 5 seconds. A missing, zero or negative time falls back
// on the scope: "day" means 24 hours, anything else, also no scope, means one hour.
QString formatRetryAfter(std::optional<int> retryAfter, const std::optional<QString>& scope,
                         const AppLocalizations& texts) {
    if (retryAfter && *retryAfter > 0) {
        const int minutes = *retryAfter / 60;
        const int seconds = *retryAfter % 60;
        return minutes == 0 ? texts.retryAfterSec(seconds) : texts.retryAfterMinSec(minutes, seconds);
    }
    return scope == QStringLiteral("day") ? texts.retryAfter24Hours() : texts.retryAfter1Hour();
}

std::pair<QString, QString> emailAuthErrorContent(const EmailAuthError& error, const AppLocalizations& l) {
    using Kind = EmailAuthError::Kind;
    switch (error.kind()) {
    case Kind::tgLinkFailed: return {l.tgLinkFailedTitle(), l.tgLinkFailedMessage()};
    case Kind::tgLinkExpired:
    case Kind::linkExpired: return {l.tgLinkExpiredTitle(), l.tgLinkExpiredMessage()};
    // The empty title makes showEmailAuthError() show the message alone, without the blank line.
    case Kind::keyReissued: return {QString(), l.keyReissuedMessage()};
    case Kind::invalidKey: return {l.invalidKey(), l.invalidKeyMessage()};
    case Kind::keyAlreadyAdded: return {l.keyAlreadyAddedTitle(), l.keyAlreadyAddedMessage()};
    case Kind::somethingWentWrong: return {l.error(), l.somethingWentWrong()};
    case Kind::generic: return {l.error(), l.authErrorRetryLater()};
    case Kind::authRetry: return {l.error(), l.authErrorRetry()};
    case Kind::noSubscription: return {l.noSubscriptionTitle(), l.noSubscriptionMessage()};
    case Kind::codeExpired: return {l.codeExpiredTitle(), l.codeExpiredMessage()};
    case Kind::invalidCode: return {l.invalidCodeTitle(), l.invalidCodeMessage()};
    case Kind::userNotFound: return {l.userNotFoundTitle(), l.userNotFoundMessage()};
    case Kind::invalidEmailFormat: return {l.error(), l.invalidEmailFormat()};
    case Kind::rateLimit: {
        const auto scope = error.scope() ? std::optional<QString>(QString::fromStdString(*error.scope())) : std::nullopt;
        return {l.tooManyRequestsTitle(), l.tooManyRequestsMessage(formatRetryAfter(error.retryAfter(), scope, l))};
    }
    case Kind::network: return {l.error(), l.checkInternetConnection()};
    }
    // Reached when the kind matches no case above.
    return {l.error(), l.somethingWentWrong()};
}

// This is a plain function, not a coroutine: the alert opens during the call, and the returned
// task only waits for it to close. A tap outside ends the wait just as the button does.
QCoro::Task<void> showEmailAuthError(QWidget* context, EmailAuthError error) {
    const AppLocalizations& l = AppLocalizations::of();
    const auto [title, message] = emailAuthErrorContent(error, l);
    const QString text = title.isEmpty() ? message : title + QStringLiteral("\n\n") + message;
    return discardValue(showPixelAlert(context, l.alertTitle(), text, closeButtons(l.closeAction(), context), true));
}

QCoro::Task<void> showChangeRefused(QWidget* context) {
    return showEmailAuthError(context, EmailAuthError(EmailAuthError::Kind::somethingWentWrong));
}

QCoro::Task<void> showKeysAddedResult(QWidget* context) {
    const AppLocalizations& l = AppLocalizations::of();
    return discardValue(showPixelAlert(context, l.keysAddedTitle(), l.keysAddedMessage(),
                                       closeButtons(l.closeAction(), context), true));
}

// The two buttons close the alert with true and false, and isTryAgain() reads that value back.
// When every key failed, the general error text replaces the one about a partial failure.
QCoro::Task<bool> showKeysRetryPrompt(QWidget* context, bool allFailed) {
    const AppLocalizations& l = AppLocalizations::of();
    QString text = l.keysPartlyFailedMessage();
    if (allFailed) {
        const auto [title, message] = emailAuthErrorContent(EmailAuthError(EmailAuthError::Kind::somethingWentWrong), l);
        text = title + QStringLiteral("\n\n") + message;
    }
    QList<PixelAlertAction> actions;
    actions << PixelAlertAction{l.tryAgain(), std::nullopt, DialogRoute::closer(context, true)}
            << PixelAlertAction{l.closeAction(), std::nullopt, DialogRoute::closer(context, false)};
    return mapValue(showPixelAlert(context, l.alertTitle(), text, std::move(actions), true), isTryAgain);
}

QCoro::Task<void> runSignInResultFlow(QPointer<QWidget> screen, ApplyTvTokenResult result,
                                      std::function<QCoro::Task<ApplyTvTokenResult>()> applyAgain,
                                      std::function<void()> goHome) {
    if (!shown(screen)) co_return;
    // An error ends the flow on the current screen; goHome() is not called.
    if (result.error) {
        auto shownError = showEmailAuthError(screen, *result.error);
        co_await shownError;
        co_return;
    }
    while (result.failed > 0) {
        // Keys that were already present count as a partial success: 0 added, 1 duplicate and 2
        // failed is not "all failed".
        const bool allFailed = result.added == 0 && result.duplicates == 0;
        auto prompt = showKeysRetryPrompt(screen, allFailed);
        const bool again = co_await prompt;
        // Leaves the loop instead of the flow, so keys that were added are still reported and the
        // user still gets home.
        if (!again) break;
        if (!shown(screen)) co_return;
        auto applying = applyAgain();
        // The new result replaces the old one and is not added to it, so the choices below rest on
        // the last attempt alone.
        result = co_await applying;
        if (!shown(screen)) co_return;
        if (result.error) {
            auto shownError = showEmailAuthError(screen, *result.error);
            co_await shownError;
            co_return;
        }
    }
    if (!shown(screen)) co_return;
    // Added keys are announced only if hadKeys is set; otherwise the last branch goes home without
    // an alert. That branch also takes a declined retry with nothing added, such as 1 duplicate
    // and 2 failed.
    if (result.added > 0 && result.hadKeys) {
        auto added = showKeysAddedResult(screen);
        co_await added;
        if (shown(screen)) goHome();
    } else if (result.added == 0 && result.duplicates > 0 && result.failed == 0) {
        auto already = showEmailAuthError(screen, EmailAuthError(EmailAuthError::Kind::keyAlreadyAdded));
        co_await already;
        if (shown(screen)) goHome();
    } else {
        goHome();
    }
}

}  // namespace tovra
