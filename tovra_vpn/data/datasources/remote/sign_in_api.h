#pragma once

#include "tovra_vpn/domain/entities/request_email_code_result.h"
#include "tovra_vpn/domain/entities/tg_link_request.h"
#include "tovra_vpn/domain/entities/tg_verify_result.h"
#include "tovra_vpn/domain/entities/verify_email_code_result.h"

#include <QCoro/QCoroTask>

#include <optional>
#include <string>

namespace tovra {

// The four sign-in requests of the e-mail and Telegram sign-in screens. Each
// call builds its own HTTP client, without retry and without the logging
// hook, and sends the application secret. None of them throws.

// POST "/tv/auth/request-email-code".
QCoro::Task<RequestEmailCodeResult> requestEmailCode(std::string email);
// POST "/tv/auth/verify-email-code".
QCoro::Task<VerifyEmailCodeResult> verifyEmailCode(std::string email, std::string code);
// POST "/tv/auth/request-tg-link"; nothing on any failure, and for a bot
// link that is not an https or tg address.
QCoro::Task<std::optional<TgLinkRequest>> requestTgLink();
// POST "/tv/auth/verify-tg-link".
QCoro::Task<TgVerifyResult> verifyTgLink(std::string startParam);

}  // namespace tovra
