#pragma once

#include "tovra_vpn/presentation/common/frame/screen_context.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>

namespace tovra {

class AuthTextInput;
class PixelActionButton;

// Whether `text`, without white space at both ends, looks like an address.
bool isValidEmail(const QString& text);

// "/auth/email": asks the backend to mail a one-time code to the address
// typed (continue), then opens the code screen for it.
class EmailAuthScreen : public QWidget {
    Q_OBJECT
public:
    explicit EmailAuthScreen(const ScreenContext& context, QWidget* parent = nullptr);

    AuthTextInput* input() const { return _input; }

protected:
    // What is typed at once goes to the field.
    void showEvent(QShowEvent* event) override;

private:
    bool _canContinue() const;
    QCoro::Task<void> _continue();
    void _onChanged();
    void _close();
    void _setBusy(bool busy);

    ScreenContext _context;
    AuthTextInput* _input;
    PixelActionButton* _continueButton;
    bool _busy = false;
};

}  // namespace tovra
