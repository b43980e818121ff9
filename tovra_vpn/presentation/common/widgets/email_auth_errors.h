#pragma once

#include "tovra_vpn/domain/entities/apply_tv_token_result.h"
#include "tovra_vpn/domain/entities/email_auth_error.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>

#include <functional>
#include <utility>

class QWidget;

namespace tovra {

class AppLocalizations;

// Title and message of a sign-in error in the catalogue's language.
std::pair<QString, QString> emailAuthErrorContent(const EmailAuthError& error, const AppLocalizations& texts);

// The waiting text of a rate limit ("45 sec", "2 min 5 sec", "1 hour", ...).
QString formatRetryAfter(std::optional<int> retryAfter, const std::optional<QString>& scope,
                         const AppLocalizations& texts);

// The alert of an error: "<title>\n\n<message>" (the message alone without a
// title) and one "close".
QCoro::Task<void> showEmailAuthError(QWidget* context, EmailAuthError error);
// The alert of a change the disk did not take (a rename, a delete, a new
// default key, a setting): the one a refused add shows.
QCoro::Task<void> showChangeRefused(QWidget* context);
QCoro::Task<void> showKeysAddedResult(QWidget* context);
// True only when the user chose "try again".
QCoro::Task<bool> showKeysRetryPrompt(QWidget* context, bool allFailed);

// What ends a sign-in once a token was applied: errors, the retry prompt
// while keys were refused, then "Keys added" or "Key already added" and the
// way home. `applyAgain` applies the same token again (reading hadKeys
// afresh); `goHome` replaces the page stack with the home screen. The flow
// stops as soon as `screen` is gone or hidden.
QCoro::Task<void> runSignInResultFlow(QPointer<QWidget> screen, ApplyTvTokenResult result,
                                      std::function<QCoro::Task<ApplyTvTokenResult>()> applyAgain,
                                      std::function<void()> goHome);

}  // namespace tovra
