/*
 * Picks a dialog by the type of the failure, waits for it, and runs the caller's retry if the user
 * asked for one. Each call that gets through records its view and a new generation number in
 * variables shared by the whole file, and later calls check that record before opening anything.
 * The variables have no lock, so calls are expected on one thread.
 */
#include "tovra_vpn/presentation/common/key_feedback/key_reissue_ui.h"

#include "async/start_detached.h"
#include "tovra_vpn/core/errors/subscription_expired_failure.h"
#include "tovra_vpn/core/errors/tv_session_invalid_failure.h"
#include "tovra_vpn/core/router/navigator.h"
#include "tovra_vpn/presentation/common/url_launcher.h"
#include "tovra_vpn/presentation/common/widgets/app_dialogs.h"
#include "tovra_vpn/presentation/providers/links_provider.h"
#include "tovra_vpn/presentation/providers/framework/provider_container.h"

#include <QPointer>
#include <QWidget>

#include <exception>
#include <memory>

namespace tovra {

namespace {

// The view of the open feedback dialog, and which call recorded it.
QPointer<QWidget>& openFeedbackView() {
    // A QPointer turns null when the view is destroyed, so a record left by a dead view does not
    // block the next dialog.
    static QPointer<QWidget> view;
    return view;
}
bool feedbackRecorded = false;
// Tells a call whether the record is still its own. If call 1's view dies and call 2 records
// itself, the count is 2; call 1 then finishes, sees 2 instead of 1 and leaves the record alone.
int feedbackGeneration = 0;

std::function<void()> pushAction(const ScreenContext& context, const char* path) {
    // The action may run after `context` is gone, so it holds the navigator's address and a copy
    // of the path. The navigator must outlive the action.
    Navigator* navigator = &context.navigator();
    const QString location = QString::fromLatin1(path);
    return [navigator, location] {
        startDetached(navigator->push(location), "reissue feedback push " + location.toStdString());
    };
}

}  // namespace

QCoro::Task<void> showKeyReissueFeedback(QWidget* view, ScreenContext context, FailurePtr failure,
                                         KeyReissueFeedbackOptions options) {
    if (feedbackRecorded && openFeedbackView()) co_return;
    feedbackRecorded = true;
    openFeedbackView() = view;
    const int generation = ++feedbackGeneration;

    const AppLinks links = context.container().read(linksProvider);
    const QString bot = QString::fromStdString(links.botLink);
    const QString site = QString::fromStdString(links.siteLink);
    UrlLauncher& launcher = *context.platform().urlLauncher;
    auto retry = std::make_shared<bool>(false);
    // Held until the record is cleared below; thrown straight away, it would leave the record set
    // and block feedback while the view exists.
    std::exception_ptr error;
    // The actions are named, not temporaries of the awaited calls.
    const std::function<void()> onEmail = pushAction(context, "/auth/email");
    const std::function<void()> onTelegram = pushAction(context, "/auth/telegram");
    const std::function<void()> onRenew = [retry] { *retry = true; };
    const std::function<void()> onEnterManually =
        options.offerManualEntry ? pushAction(context, "/keys/add") : std::function<void()>();
    try {
        if (isFailure<TvSessionInvalidFailure>(failure)) {
            co_await showSessionExpiredDialog(view, onEmail, onTelegram);
        } else if (isFailure<SubscriptionExpiredFailure>(failure)) {
            co_await showRenewSubscriptionDialog(view, launcher, bot, site, onRenew);
        } else {
            // Any failure that is neither of the two above ends here, not just a reissued key.
            co_await showKeyReissuedDialog(view, launcher, bot, site, onEnterManually);
        }
    } catch (...) {
        error = std::current_exception();
    }
    if (feedbackGeneration == generation) {
        feedbackRecorded = false;
        openFeedbackView() = nullptr;
    }
    if (error) std::rethrow_exception(error);
    // Retried only after the dialog is gone, so a failure of the retry can
    // open its own feedback.
    if (*retry && options.onRetry) options.onRetry();
}

}  // namespace tovra
