#pragma once

#include "tovra_vpn/domain/entities/apply_tv_token_result.h"
#include "tovra_vpn/presentation/common/frame/screen_context.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>

#include <string>

namespace tovra {

class AuthTextInput;
class PixelActionButton;

// "/auth/email/code?email=...": the code from the mail is exchanged for an
// account token as soon as six characters are typed; the token is applied
// and the sign-in result shown. Under the field: changeEmail and resend,
// which takes no taps while a resend is under way.
class EmailCodeScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr int kCodeLength = 6;

    EmailCodeScreen(const ScreenContext& context, QString email, QWidget* parent = nullptr);

    const QString& email() const { return _email; }
    AuthTextInput* input() const { return _input; }

protected:
    // What is typed at once goes to the field.
    void showEvent(QShowEvent* event) override;

private:
    void _onChanged();
    QCoro::Task<void> _verify();
    QCoro::Task<ApplyTvTokenResult> _applyToken(std::string token);
    QCoro::Task<void> _resend();
    void _changeEmail();
    void _close();
    void _setBusy(bool busy);
    void _setResending(bool resending);

    ScreenContext _context;
    QString _email;
    AuthTextInput* _input;
    PixelActionButton* _changeEmailButton;
    PixelActionButton* _resendButton;
    bool _busy = false;
    bool _resending = false;
};

}  // namespace tovra
