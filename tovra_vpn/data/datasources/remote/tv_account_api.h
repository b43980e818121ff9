#pragma once

#include "tovra_vpn/domain/entities/deeplink_auth_result.h"
#include "tovra_vpn/domain/entities/tv_traffic_data.h"
#include "tovra_vpn/domain/repositories/tv_account_repository.h"
#include "tovra_vpn/data/datasources/remote/tv_keys_console.h"

#include <QCoro/QCoroTask>

#include <string>

namespace tovra {

// The account requests of the administrative API. Each call builds its own
// HTTP client (30 s limits, no default headers, no logging hook) and sends
// no application secret. Answers are type-checked field by field; their
// bodies never reach the log in the clear.

// POST "/tv/keys"; never throws. Its console lines go to `console`.
QCoro::Task<TvKeysResult> fetchTvKeysFromApi(std::string token, std::string lang,
                                             TvKeysConsoleSink console = writeTvKeysLineToStandardOutput);
// POST "/tv/traffic"; throws TvTrafficException.
QCoro::Task<TvTrafficData> fetchTvTraffic(std::string token, std::string lang);
// POST "/tv/auth/verify-deeplink-code"; never throws.
QCoro::Task<DeeplinkAuthResult> verifyDeeplinkCode(std::string code);

}  // namespace tovra
