/*
 * Signs the user in through a Telegram bot link. A tap requests the link, opens it and starts a
 * chain of delayed checks, in which each answer either ends the polling or schedules the next
 * check. An answer with a token leads to _fetchAndAddKeys, which applies it and runs the result
 * flow. The _opening and _polling flags bar a second start and drive the button's busy state, and
 * closing or destroying the screen stops the chain.
 */
#include "tovra_vpn/presentation/mobile/screens/auth/telegram_auth_screen.h"

#include "async/start_detached.h"
#include "tovra_vpn/core/router/navigator.h"
#include "tovra_vpn/data/datasources/remote/sign_in_api.h"
#include "tovra_vpn/l10n/gen/app_localizations.h"
#include "tovra_vpn/presentation/common/styles/app_colors.h"
#include "tovra_vpn/presentation/common/frame/ui_clock.h"
#include "tovra_vpn/presentation/common/url_launcher.h"
#include "tovra_vpn/presentation/common/widgets/email_auth_errors.h"
#include "tovra_vpn/presentation/common/widgets/pixel_action_button.h"
#include "tovra_vpn/presentation/mobile/screens/auth/auth_form_text.h"
#include "tovra_vpn/presentation/mobile/screens/auth/auth_header.h"
#include "tovra_vpn/presentation/mobile/screens/auth/auth_page.h"
#include "tovra_vpn/presentation/mobile/screens/auth/sign_in_token.h"

#include <QLabel>
#include <QUrl>
#include <QVBoxLayout>

namespace tovra {

TelegramAuthScreen::TelegramAuthScreen(const ScreenContext& context, QWidget* parent)
    : QWidget(parent), _context(context) {
    setObjectName("TelegramAuthScreen");
    const AppLocalizations& l = AppLocalizations::of();
    auto* page = new AuthPage(AppColors::accentBlue);
    page->setHeader(new AuthHeader(QStringLiteral("key-tg.exe"), QStringLiteral("assets/key_setup.png"), false,
                                   [this] { _close(); }));
    auto* form = new QWidget;
    auto* rows = new QVBoxLayout(form);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(24);
    rows->addWidget(authFormText(l.tgAuthDescription()));
    _openButton = new PixelActionButton(l.openTelegramAction(), [this] { startDetached(_openTelegram(), "telegram link"); });
    _openButton->setObjectName("openTelegram");
    rows->addWidget(_openButton);
    page->setForm(form);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(page);
}

TelegramAuthScreen::~TelegramAuthScreen() { _stopPolling(); }

void TelegramAuthScreen::_refreshButton() { _openButton->setBusy(_opening || _polling); }

QCoro::Task<void> TelegramAuthScreen::_openTelegram() {
    // A second tap while a link is being fetched or checked would replace _startParam under the
    // running chain.
    if (_opening || _polling) co_return;
    QPointer<TelegramAuthScreen> self(this);
    _opening = true;
    _refreshButton();
    const std::optional<TgLinkRequest> link = co_await requestTgLink();
    if (!self) co_return;
    if (!link) {
        _opening = false;
        _refreshButton();
        co_await showEmailAuthError(this, EmailAuthError(EmailAuthError::Kind::tgLinkFailed));
        co_return;
    }
    _startParam = link->startParam;
    // Strict mode rejects a malformed link instead of repairing it, and only a valid one reaches
    // the launcher.
    const QUrl url(QString::fromStdString(link->botLink), QUrl::StrictMode);
    if (url.isValid()) {
        _context.platform().urlLauncher->launch(url.toString(QUrl::FullyEncoded));
    }
    // Polling begins before _opening is dropped, so the refresh below still finds a flag set and
    // the button stays busy.
    _startPolling();
    _opening = false;
    _refreshButton();
}

void TelegramAuthScreen::_startPolling() {
    if (_polling || !_startParam) return;
    _polling = true;
    _scheduleNextPoll(kFirstPoll);
}

void TelegramAuthScreen::_scheduleNextPoll(std::chrono::milliseconds delay) {
    // Removing the earlier timer object first keeps at most one check pending; deleting null does
    // nothing.
    delete _pollTimer;
    _pollTimer = new QObject(this);
    _context.clock().schedule(delay, _pollTimer, [this] {
        // The member is emptied before the check starts, because the check may schedule the next
        // one, which deletes whatever _pollTimer holds. The fired object is still in its own
        // callback, so it is freed later.
        QObject* fired = _pollTimer;
        _pollTimer = nullptr;
        if (fired) fired->deleteLater();
        startDetached(_pollOnce(), "telegram check");
    });
}

QCoro::Task<void> TelegramAuthScreen::_pollOnce() {
    if (!_polling || !isVisible() || !_startParam) co_return;
    QPointer<TelegramAuthScreen> self(this);
    const TgVerifyResult answer = co_await verifyTgLink(*_startParam);
    // The screen may have been closed during the request; a late answer is then dropped.
    if (!self || !_polling || !isVisible()) co_return;
    // An "ok" without a token matches no branch but the last and is asked again after kErrorPoll.
    if (answer.status == "ok" && answer.token) {
        // The button is refreshed only once the token flow is over, so it keeps its busy look
        // until then.
        _polling = false;
        co_await _fetchAndAddKeys(*answer.token);
        if (self) _refreshButton();
    } else if (answer.status == "pending") {
        // The server's wait wins when given: a retryAfter of 5 means 5 s, none means 2 s.
        _scheduleNextPoll(answer.retryAfter ? std::chrono::seconds(*answer.retryAfter) : kPendingPoll);
    } else if (answer.status == "expired") {
        _polling = false;
        _refreshButton();
        co_await showEmailAuthError(this, EmailAuthError(EmailAuthError::Kind::tgLinkExpired));
    } else if (answer.status == "auth_error") {
        _polling = false;
        _refreshButton();
        co_await showEmailAuthError(this, EmailAuthError(EmailAuthError::Kind::generic));
    } else {
        _scheduleNextPoll(kErrorPoll);
    }
}

QCoro::Task<void> TelegramAuthScreen::_fetchAndAddKeys(std::string token) {
    QPointer<TelegramAuthScreen> self(this);
    // The token is copied, not moved, because applyAgain needs it for a repeat.
    const ApplyTvTokenResult applied = co_await _applyToken(token);
    if (!self) co_return;
    // Named first: temporaries inside a co_await expression are freed twice by this compiler.
    std::function<QCoro::Task<ApplyTvTokenResult>()> applyAgain = [self, token]() -> QCoro::Task<ApplyTvTokenResult> {
        // The flow can outlive the screen; a repeat then yields a default result.
        if (!self) co_return ApplyTvTokenResult{};
        co_return co_await self->_applyToken(token);
    };
    std::function<void()> goHome = [self] {
        if (self) self->_context.navigator().go(QStringLiteral("/home"));
    };
    auto flow = runSignInResultFlow(QPointer<QWidget>(this), applied, std::move(applyAgain), std::move(goHome));
    co_await flow;
}

QCoro::Task<ApplyTvTokenResult> TelegramAuthScreen::_applyToken(std::string token) {
    return applyScreenToken(_context.container(), "TgAuth", std::move(token));
}

// Can be called twice, as on _close and then destruction: the QPointer is null once its object is
// deleted. Clearing _polling makes a check already under way ignore its answer.
void TelegramAuthScreen::_stopPolling() {
    _polling = false;
    delete _pollTimer;
}

void TelegramAuthScreen::_close() {
    _stopPolling();
    if (_context.navigator().canPop()) _context.navigator().pop();
}

}  // namespace tovra
