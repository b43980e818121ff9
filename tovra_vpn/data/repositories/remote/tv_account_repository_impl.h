/*
 * Declares the TV account repository, which keeps its session token in the key-value store and
 * drops it when the account API rejects it.
 */
#pragma once

#include "tovra_vpn/data/datasources/local/storage_data_source.h"
#include "tovra_vpn/domain/repositories/tv_account_repository.h"

#include <memory>

namespace tovra {

// The account over the store: the token lives under "tv-token".
class TvAccountRepositoryImpl final : public TvAccountRepository {
public:
    static constexpr const char* kTokenKey = "tv-token";

    explicit TvAccountRepositoryImpl(std::shared_ptr<StorageDataSource> storage);

    QCoro::Task<bool> hasSession() override;
    QCoro::Task<TvKeysResult> fetchKeys(std::string lang) override;
    QCoro::Task<void> clearSession() override;

private:
    // Nothing when the token is missing or stored as empty text.
    QCoro::Task<std::optional<std::string>> token();

    std::shared_ptr<StorageDataSource> _storage;
};

}  // namespace tovra
