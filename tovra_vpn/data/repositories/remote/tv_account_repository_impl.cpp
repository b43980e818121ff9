/*
 * Guards the session token of a TV account and fetches that account's keys with it. Both the
 * session check and the fetch read the token through one helper, which treats an empty stored
 * value as no token. Without a token the fetch fails before any request, and when the API reports
 * the session invalid the token is removed, so the next check answers false.
 */
#include "tovra_vpn/data/repositories/remote/tv_account_repository_impl.h"

#include "tovra_vpn/core/errors/tv_session_invalid_failure.h"
#include "tovra_vpn/core/utils/app_logger.h"
#include "tovra_vpn/data/datasources/remote/tv_account_api.h"
#include "platform/log_text.h"

namespace tovra {

TvAccountRepositoryImpl::TvAccountRepositoryImpl(std::shared_ptr<StorageDataSource> storage)
    : _storage(std::move(storage)) {}

QCoro::Task<std::optional<std::string>> TvAccountRepositoryImpl::token() {
    auto stored = co_await _storage->getString(kTokenKey);
    if (stored && stored->empty()) stored.reset();
    co_return stored;
}

QCoro::Task<bool> TvAccountRepositoryImpl::hasSession() {
    const auto stored = co_await token();
    co_return stored.has_value();
}

QCoro::Task<TvKeysResult> TvAccountRepositoryImpl::fetchKeys(std::string lang) {
    const auto stored = co_await token();
    if (!stored) co_return TvKeysResult{std::nullopt, TvSessionInvalidFailure::instance()};
    TvKeysResult result = co_await fetchTvKeysFromApi(*stored, lang);
    // Only this failure drops the token; with any other the session stays.
    if (isFailure<TvSessionInvalidFailure>(result.second)) {
        AppLogger::warning("/tv/keys: 401 " + outsideText(result.second->code().value_or("")) + " → сбрасываю сессию",
                           "TvAccount");
        co_await clearSession();
    }
    co_return result;
}

QCoro::Task<void> TvAccountRepositoryImpl::clearSession() { co_await _storage->remove(kTokenKey); }

}  // namespace tovra
