/*
 * Takes an address, requests a code for it and opens the code screen with that address. Text
 * changes and busy changes both go through _onChanged(), which gives the button its tap handler or
 * takes it away. Return in the field does not pass through the button, so _continue() tests
 * _canContinue() itself. While a request is awaited, _busy blocks a second one. A failure shows an
 * alert and then brings the focus back to the field.
 */
#include "tovra_vpn/presentation/mobile/screens/auth/email_auth_screen.h"

#include "async/start_detached.h"
#include "tovra_vpn/core/config/build_settings.h"
#include "tovra_vpn/core/router/navigator.h"
#include "tovra_vpn/data/datasources/remote/sign_in_api.h"
#include "tovra_vpn/l10n/gen/app_localizations.h"
#include "tovra_vpn/presentation/common/styles/app_colors.h"
#include "tovra_vpn/presentation/mobile/screens/auth/auth_form_text.h"
#include "tovra_vpn/presentation/mobile/screens/auth/auth_header.h"
#include "tovra_vpn/presentation/mobile/screens/auth/auth_page.h"
#include "tovra_vpn/presentation/mobile/screens/auth/auth_text_input.h"
#include "tovra_vpn/presentation/common/widgets/pixel_action_button.h"
#include "tovra_vpn/presentation/common/widgets/email_auth_errors.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QUrl>
#include <QVBoxLayout>

namespace tovra {

namespace {

const QRegularExpression& emailPattern() {
    static const QRegularExpression pattern(QStringLiteral(R"(^[^@\s]+@[^@\s]+\.[^@\s]+$)"));
    return pattern;
}

}  // namespace

bool isValidEmail(const QString& text) { return emailPattern().match(text.trimmed()).hasMatch(); }

EmailAuthScreen::EmailAuthScreen(const ScreenContext& context, QWidget* parent)
    : QWidget(parent), _context(context) {
    setObjectName("EmailAuthScreen");
    const AppLocalizations& l = AppLocalizations::of();
    auto* page = new AuthPage(AppColors::accentBlue);
    page->setHeader(new AuthHeader(QStringLiteral("key-email.exe"), QStringLiteral("assets/key_setup.png"), false,
                                   [this] { _close(); }));
    auto* form = new QWidget;
    auto* rows = new QVBoxLayout(form);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(16);
    rows->addWidget(authFormText(l.enterYourEmail()));
    _input = new AuthTextInput(QString::fromUtf8(build_settings::kEmailHint.data(), static_cast<qsizetype>(build_settings::kEmailHint.size())));
    _input->field()->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    rows->addWidget(_input);
    _continueButton = new PixelActionButton(l.continueAction());
    _continueButton->setObjectName("continue");
    rows->addWidget(_continueButton);
    page->setForm(form);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(page);
    connect(_input->field(), &QLineEdit::textChanged, this, [this] { _onChanged(); });
    connect(_input->field(), &QLineEdit::returnPressed, this, [this] { startDetached(_continue(), "email code request"); });
    // Sets the button's first state: the field is still empty, so it gets no tap handler.
    _onChanged();
}

bool EmailAuthScreen::_canContinue() const { return !_busy && isValidEmail(_input->text()); }

void EmailAuthScreen::_onChanged() {
    if (_canContinue()) {
        _continueButton->setOnTap([this] { startDetached(_continue(), "email code request"); });
    } else {
        _continueButton->setOnTap({});
    }
}

// The flag has to be set before _onChanged(), which reads it through _canContinue() to choose the
// button's handler.
void EmailAuthScreen::_setBusy(bool busy) {
    _busy = busy;
    _input->setBusy(busy);
    _onChanged();
}

QCoro::Task<void> EmailAuthScreen::_continue() {
    if (!_canContinue()) co_return;
    // The screen can be destroyed during a wait, so `self` is tested after each co_await before a
    // member is touched.
    QPointer<EmailAuthScreen> self(this);
    // Copied before the wait because the field stays editable: the code screen must get the
    // address the code was requested for, not what was typed since.
    const QString email = _input->text().trimmed();
    _setBusy(true);
    const RequestEmailCodeResult result = co_await requestEmailCode(email.toStdString());
    if (!self) co_return;
    _setBusy(false);
    if (!result.error) {
        startDetached(_context.navigator().push(QStringLiteral("/auth/email/code?email=") +
                                                QString::fromLatin1(QUrl::toPercentEncoding(email))),
                      "email code screen");
        co_return;
    }
    co_await showEmailAuthError(this, *result.error);
    // The alert took the focus away; the address is mended in its field.
    if (self) _input->focusSoon();
}

void EmailAuthScreen::_close() {
    if (_context.navigator().canPop()) _context.navigator().pop();
}

// Asked for at each show and not once in the constructor, so the field gets the focus again when
// the screen is shown a second time.
void EmailAuthScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    _input->focusSoon();
}

}  // namespace tovra
