#pragma once

#include "tovra_vpn/data/datasources/local/storage_data_source.h"
#include "tovra_vpn/domain/entities/apply_tv_token_result.h"
#include "tovra_vpn/domain/entities/fetch_tv_keys_result.h"
#include "tovra_vpn/domain/repositories/vpn_keys_repository.h"

#include <QCoro/QCoroTask>

#include <string>

namespace tovra {

class VpnKeysNotifier;

// The account's keys for a token, the request's failures as sign-in errors.
QCoro::Task<FetchTvKeysResult> fetchTvKeys(std::string token, std::string language);

// The step every sign-in ends with: stores the account token (first, and
// whatever follows), fetches the account's keys and adds those not stored
// yet, one after another, logging under `logTag`.
QCoro::Task<ApplyTvTokenResult> applyTvToken(bool hadKeys, std::string language, std::string logTag,
                                             VpnKeysNotifier& keys, VpnKeysRepository& repository,
                                             StorageDataSource& storage, std::string token);

}  // namespace tovra
