/*
 * Checks the code mailed to an address and signs in with the token it yields. There is no confirm
 * button: a text of full length starts _verify(), which trades the code for a token, applies the
 * token and hands the outcome to runSignInResultFlow(), with one callback to apply it again and
 * one to go home. Checking and resending have separate flags, _busy and _resending, so a new code
 * can be requested while another is being checked. Both coroutines hold a QPointer to the screen
 * and stop after a wait if it is gone.
 */
#include "tovra_vpn/presentation/mobile/screens/auth/email_code_screen.h"

#include "async/start_detached.h"
#include "tovra_vpn/core/router/navigator.h"
#include "tovra_vpn/data/datasources/remote/sign_in_api.h"
#include "tovra_vpn/l10n/gen/app_localizations.h"
#include "tovra_vpn/presentation/common/styles/app_colors.h"
#include "tovra_vpn/presentation/common/styles/isolated_value.h"
#include "tovra_vpn/presentation/common/widgets/email_auth_errors.h"
#include "tovra_vpn/presentation/common/widgets/pixel_action_button.h"
#include "tovra_vpn/presentation/mobile/screens/auth/auth_form_text.h"
#include "tovra_vpn/presentation/mobile/screens/auth/auth_header.h"
#include "tovra_vpn/presentation/mobile/screens/auth/auth_page.h"
#include "tovra_vpn/presentation/mobile/screens/auth/auth_text_input.h"
#include "tovra_vpn/presentation/mobile/screens/auth/sign_in_token.h"

#include <QLabel>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

namespace tovra {

EmailCodeScreen::EmailCodeScreen(const ScreenContext& context, QString email, QWidget* parent)
    : QWidget(parent), _context(context), _email(std::move(email)) {
    setObjectName("EmailCodeScreen");
    const AppLocalizations& l = AppLocalizations::of();
    auto* page = new AuthPage(AppColors::accentBlue);
    page->setHeader(new AuthHeader(QStringLiteral("key-email.exe"), QStringLiteral("assets/key_setup.png"), false,
                                   [this] { _close(); }));
    auto* form = new QWidget;
    auto* rows = new QVBoxLayout(form);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(16);
    rows->addWidget(authFormText(l.enterCodeFromEmail(isolatedValue(_email))));
    _input = new AuthTextInput(l.enterCodeHint(), kCodeLength);
    _input->field()->setInputMethodHints(Qt::ImhDigitsOnly);
    rows->addWidget(_input);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    _changeEmailButton = new PixelActionButton(l.changeEmail(), [this] { _changeEmail(); });
    _changeEmailButton->setObjectName("changeEmail");
    _resendButton = new PixelActionButton(l.resendCode());
    _resendButton->setObjectName("resend");
    // Half a row each: longer translations shrink rather than being cut.
    _changeEmailButton->setShrinkLabel(true);
    _resendButton->setShrinkLabel(true);
    buttons->addWidget(_changeEmailButton, 1);
    buttons->addWidget(_resendButton, 1);
    rows->addLayout(buttons);
    page->setForm(form);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(page);
    connect(_input->field(), &QLineEdit::textChanged, this, [this] { _onChanged(); });
    // Gives the resend button its first tap handler, as it was built without one.
    _setResending(false);
}

// The field takes at most kCodeLength characters, so the last one typed or a pasted code brings
// the size to equality. Changes made during a check start no second one.
void EmailCodeScreen::_onChanged() {
    if (_input->text().size() == kCodeLength && !_busy) startDetached(_verify(), "email code check");
}

void EmailCodeScreen::_setBusy(bool busy) {
    _busy = busy;
    _input->setBusy(busy);
}

// Taking the handler away stops further taps while a request runs; the test in _resend() guards
// the same rule for other callers.
void EmailCodeScreen::_setResending(bool resending) {
    _resending = resending;
    if (resending) {
        _resendButton->setOnTap({});
    } else {
        _resendButton->setOnTap([this] { startDetached(_resend(), "email code resend"); });
    }
}

QCoro::Task<void> EmailCodeScreen::_verify() {
    if (_busy) co_return;
    QPointer<EmailCodeScreen> self(this);
    _setBusy(true);
    const VerifyEmailCodeResult result = co_await verifyEmailCode(_email.toStdString(), _input->text().toStdString());
    if (!self) co_return;
    if (!result.token) {
        _setBusy(false);
        // clear() emits textChanged with an empty text, which _onChanged() passes over because of
        // its length. _busy is already false by now, so the next full code starts a new check.
        _input->field()->clear();
        // A result with neither token nor error ends here too, without an alert.
        if (result.error) co_await showEmailAuthError(this, *result.error);
        // The alert took the focus away; a code typed again at once goes to the field.
        if (self) _input->focusSoon();
        co_return;
    }
    // Kept by value so that applyAgain can apply the same token once more without asking for
    // another code.
    const std::string token = *result.token;
    // _busy is still set from the check, so the spinner runs on through both steps and no new
    // check can start between them.
    const ApplyTvTokenResult applied = co_await _applyToken(token);
    if (!self) co_return;
    _setBusy(false);
    // Named first: temporaries inside a co_await expression are freed twice by this compiler.
    std::function<QCoro::Task<ApplyTvTokenResult>()> applyAgain = [self, token]() -> QCoro::Task<ApplyTvTokenResult> {
        // The flow may call this when the screen is gone; nothing is applied then and a default
        // result goes back.
        if (!self) co_return ApplyTvTokenResult{};
        self->_setBusy(true);
        // `self` is read from the closure again after this wait, so the function object has to
        // live until its task has finished.
        const ApplyTvTokenResult again = co_await self->_applyToken(token);
        if (self) self->_setBusy(false);
        co_return again;
    };
    std::function<void()> goHome = [self] {
        if (self) self->_context.navigator().go(QStringLiteral("/home"));
    };
    auto flow = runSignInResultFlow(QPointer<QWidget>(this), applied, std::move(applyAgain), std::move(goHome));
    co_await flow;
}

// Not a coroutine itself: it passes on the task of applyScreenToken(), with the token moved into
// the call.
QCoro::Task<ApplyTvTokenResult> EmailCodeScreen::_applyToken(std::string token) {
    return applyScreenToken(_context.container(), "EmailAuth", std::move(token));
}

QCoro::Task<void> EmailCodeScreen::_resend() {
    if (_resending) co_return;
    QPointer<EmailCodeScreen> self(this);
    _setResending(true);
    const RequestEmailCodeResult result = co_await requestEmailCode(_email.toStdString());
    if (!self) co_return;
    // The button works again before an alert is shown. A successful request gives no message here.
    _setResending(false);
    if (result.error) co_await showEmailAuthError(this, *result.error);
}

// Goes back one page, which is the address form when that form pushed this screen; the cross goes
// to the chooser instead.
void EmailCodeScreen::_changeEmail() {
    if (_context.navigator().canPop()) _context.navigator().pop();
}

// Names the chooser's location rather than popping, so it does not depend on which page lies
// beneath.
void EmailCodeScreen::_close() { _context.navigator().go(QStringLiteral("/auth")); }

void EmailCodeScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    _input->focusSoon();
}

}  // namespace tovra
