#pragma once

#include "keys_fixture.h"
#include "ui_fixture.h"

#include "tovra_vpn/domain/entities/email_auth_error.h"
#include "tovra_vpn/presentation/common/platform/platform_services.h"

#include <QString>

#include <any>
#include <memory>

class QAbstractButton;

namespace tovra {
class PixelAlertDialog;
}

namespace tovra::test {

void tap(QAbstractButton* button);

// The sign-in screens over the keys holder of a KeysFixture (a real store,
// the stand-in backend) in a navigator of their own.
class SignInFixture : public UiTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // The client's routes with a plain home page: the chooser, and
    // `location` pushed over it with `extra` unless it is the chooser.
    void openOver(const QString& location, PlatformServices platform, std::any extra = {});
    bool atLocation(const QString& location);
    PixelAlertDialog* alert() const;
    // Waits for the alert, checks its text and closes it with `button`.
    void expectAlert(const QString& text, const QString& button);
    // The text showEmailAuthError shows for `error`.
    static QString errorText(EmailAuthError error);

    KeysFixture world;
    std::unique_ptr<Navigator> nav;
};

}  // namespace tovra::test
