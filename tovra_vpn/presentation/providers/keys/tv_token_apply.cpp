/*
 * Completes a sign-in by saving the account token, fetching the account's keys with it and adding
 * them in turn. fetchTvKeys translates request failures into sign-in errors, and applyTvToken
 * returns such an error before it adds a key. Once adding has begun, a key that fails is counted
 * and the rest go on, so a partial success shows in the counts and not as an error.
 */
#include "tovra_vpn/presentation/providers/keys/tv_token_apply.h"

#include "tovra_vpn/core/errors/failures.h"
#include "tovra_vpn/core/utils/app_logger.h"
#include "tovra_vpn/data/datasources/local/store_write_error.h"
#include "tovra_vpn/data/datasources/remote/tv_account_api.h"
#include "tovra_vpn/data/repositories/remote/tv_account_repository_impl.h"
#include "tovra_vpn/presentation/providers/keys/vpn_keys_notifier.h"

namespace tovra {

QCoro::Task<FetchTvKeysResult> fetchTvKeys(std::string token, std::string language) {
    auto [keys, failure] = co_await fetchTvKeysFromApi(std::move(token), std::move(language));
    FetchTvKeysResult result;
    if (!failure) {
        // A success that brings no list gives an empty result without an error.
        if (keys)
            for (const auto& key : *keys) result.keys.push_back(TvKeyEntry{key.link, key.title, key.type});
        co_return result;
    }
    using Kind = EmailAuthError::Kind;
    // The last branch takes whatever the others do not name, so a failed request cannot pass for
    // an empty account.
    if (failure->is<TvSessionInvalidFailure>()) {
        result.error = EmailAuthError(Kind::authRetry);
    } else if (failure->is<SubscriptionExpiredFailure>()) {
        result.error = EmailAuthError(Kind::noSubscription);
    } else if (failure->is<NetworkFailure>()) {
        result.error = EmailAuthError(Kind::network);
    } else {
        result.error = EmailAuthError(Kind::somethingWentWrong);
    }
    co_return result;
}

QCoro::Task<ApplyTvTokenResult> applyTvToken(bool hadKeys, std::string language, std::string logTag,
                                             VpnKeysNotifier& keys, VpnKeysRepository& repository,
                                             StorageDataSource& storage, std::string token) {
    ApplyTvTokenResult result;
    bool stored = true;
    try {
        co_await storage.setString(TvAccountRepositoryImpl::kTokenKey, token);
    } catch (const StoreWriteError& error) {
        AppLogger::error("токен аккаунта не сохранён: хранилище не записалось", logTag, error.what());
        stored = false;
    }
    // Signed in without a stored token the account would be lost at the next
    // start: the sign-in fails as any other does, and nothing is added.
    if (!stored) {
        result.error = EmailAuthError(EmailAuthError::Kind::somethingWentWrong);
        co_return result;
    }
    // A failed fetch does not take back the token stored above.
    const FetchTvKeysResult fetched = co_await fetchTvKeys(token, std::move(language));
    if (fetched.error) {
        result.error = fetched.error;
        co_return result;
    }
    for (const auto& entry : fetched.keys) {
        // Asked for each entry after the earlier adds have ended, so the check can take them into
        // account.
        if (co_await repository.isDuplicate(entry.link)) {
            AppLogger::warning("ключ \"" + outsideText(entry.title) + "\" пропущен как дубликат", logTag);
            ++result.duplicates;
            continue;
        }
        if (co_await keys.addKey(entry.link, entry.title, entry.type)) {
            ++result.added;
        } else {
            AppLogger::warning("ключ \"" + outsideText(entry.title) + "\" НЕ добавлен", logTag);
            ++result.failed;
        }
    }
    // The three counts add up to the number received: of 5 keys with 2 duplicates and 1 failure, 2
    // were added.
    AppLogger::info("итог добавления: " + std::to_string(fetched.keys.size()) + " пришло, " +
                        std::to_string(result.added) + " добавлено, " + std::to_string(result.duplicates) +
                        " дубликатов, " + std::to_string(result.failed) + " не добавилось",
                    logTag);
    // Passed through from the caller, who has to find it out before the call, since the adds above
    // change the answer. The early returns leave it unset.
    result.hadKeys = hadKeys;
    co_return result;
}

}  // namespace tovra
