#pragma once

#include "tovra_vpn/domain/entities/apply_tv_token_result.h"
#include "tovra_vpn/domain/entities/email_auth_error.h"

#include <QObject>
#include <QString>

#include <optional>

namespace tovra {

// What the sign-in gate reads of a sign-in by link.
struct DeeplinkAuthView {
    bool busy = false;
    std::optional<EmailAuthError> error;
    // Kept only after a network failure, so that it can be sent again.
    std::optional<QString> code;
    std::optional<ApplyTvTokenResult> result;
    bool alreadySignedIn = false;
};

// The link sign-in holder as the gate drives it. Start-up puts the holder
// behind it; tests put a stand-in.
class DeeplinkAuthControl : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual DeeplinkAuthView view() const = 0;
    virtual void handleCode(const QString& code) = 0;
    virtual void retry() = 0;
    virtual void retryKeys() = 0;
    virtual void consume() = 0;

signals:
    void changed();
};

}  // namespace tovra
