/*
 * Turns the code of a sign-in link into an account token and applies it. handleCode() turns away
 * codes already used, exchange() verifies the others and repeats after network failures, and
 * applyToken() runs the shared sign-in step and publishes its result or error. The state's busy
 * flag keeps handleCode(), retry() and retryKeys() from overlapping. Used codes are held in _seen
 * for the run and in the store across runs. Coroutines that publish a state stop after a wait if
 * the holder is gone.
 */
#include "tovra_vpn/presentation/providers/keys/deeplink_auth_notifier.h"

#include "tovra_vpn/core/utils/app_logger.h"
#include "tovra_vpn/data/datasources/local/store_write_error.h"
#include "tovra_vpn/data/datasources/remote/tv_account_api.h"
#include "tovra_vpn/data/repositories/remote/tv_account_repository_impl.h"
#include "tovra_vpn/presentation/providers/keys/tv_token_apply.h"
#include "tovra_vpn/presentation/providers/keys/vpn_keys_provider.h"
#include "tovra_vpn/presentation/providers/settings_provider.h"
#include "tovra_vpn/presentation/providers/storage_provider.h"
#include "tovra_vpn/presentation/providers/tv_account_providers.h"

#include <algorithm>
#include <chrono>

namespace tovra {

namespace {

DeeplinkAuthState busyState() { return DeeplinkAuthState{.busy = true}; }
DeeplinkAuthState linkExpiredState() {
    return DeeplinkAuthState{.error = EmailAuthError(EmailAuthError::Kind::linkExpired)};
}

}  // namespace

DeeplinkAuthNotifier::DeeplinkAuthNotifier(ProviderContainer& container, std::shared_ptr<AppClock> clock)
    : StateNotifier<DeeplinkAuthState>(DeeplinkAuthState{}),
      _container(&container),
      _clock(clock ? std::move(clock) : AppClock::system()) {}

std::shared_ptr<DeeplinkAuthNotifier> DeeplinkAuthNotifier::create(ProviderContainer& container,
                                                                   std::shared_ptr<AppClock> clock) {
    return std::shared_ptr<DeeplinkAuthNotifier>(new DeeplinkAuthNotifier(container, std::move(clock)));
}

QCoro::Task<void> DeeplinkAuthNotifier::handleCode(std::string code) {
    const Lifetime::Token alive = _lifetime.token();
    // A code that comes while another is handled is dropped without entering _seen, so its link
    // can be opened again later.
    if (state().busy) co_return;
    if (_seen.contains(code)) {
        co_await setSeenState();
        co_return;
    }
    // The router and the gate may both pass the same link: the code counts
    // as seen, and the holder as busy, before anything is awaited.
    _seen.insert(code);
    setState(busyState());
    // _seen knows just this run; the stored list catches a link opened again after a restart.
    const bool handled = co_await wasHandled(code);
    if (!alive) co_return;
    if (handled) {
        co_await setSeenState();
        co_return;
    }
    co_await exchange(std::move(code));
}

// A used code is not always an error: with a stored token and at least one key, the state reports
// an existing sign-in. If either is missing, the link counts as expired. Both states are built
// anew, which also ends busy.
QCoro::Task<void> DeeplinkAuthNotifier::setSeenState() {
    const Lifetime::Token alive = _lifetime.token();
    auto storage = _container->read(storageProvider);
    auto repository = _container->read(vpnKeysRepositoryProvider);
    const auto token = co_await storage->getString(TvAccountRepositoryImpl::kTokenKey);
    if (!alive) co_return;
    const auto keys = co_await repository->getKeys();
    if (!alive) co_return;
    if (token && !token->empty() && !keys.empty()) {
        setState(DeeplinkAuthState{.alreadySignedIn = true});
    } else {
        setState(linkExpiredState());
    }
}

QCoro::Task<void> DeeplinkAuthNotifier::exchange(std::string code) {
    using namespace std::chrono_literals;
    const Lifetime::Token alive = _lifetime.token();
    // A local copy keeps the clock alive through the pauses even if the holder goes.
    const auto clock = _clock;
    setState(busyState());
    DeeplinkAuthResult outcome = co_await verifyDeeplinkCode(code);
    // At most three attempts: the first, one after 1000 ms and one after a further 3000 ms.
    // Success or another kind of failure ends the loop at once.
    for (const auto pause : {1000ms, 3000ms}) {
        const auto* failure = std::get_if<DeeplinkAuthFailure>(&outcome);
        if (!alive || !failure || failure->kind != DeeplinkAuthErrorKind::network) break;
        co_await clock->sleep(pause);
        if (!alive) co_return;
        outcome = co_await verifyDeeplinkCode(code);
    }
    if (!alive) co_return;
    if (const auto* failure = std::get_if<DeeplinkAuthFailure>(&outcome)) {
        const bool network = failure->kind == DeeplinkAuthErrorKind::network;
        // Forgotten again, so the same link can be opened once more; the code also stays in the
        // state for retry().
        if (network) _seen.erase(code);
        std::string kind = toString(failure->kind);
        // Drops a prefix up to the first dot, so "Kind.network" would become "network". Without a
        // dot, find() gives npos, npos + 1 wraps to 0, and the text stays whole.
        kind = kind.substr(kind.find('.') + 1);
        AppLogger::warning("вход по ссылке не прошёл: " + kind, kTag);
        setState(DeeplinkAuthState{.error = errorFor(*failure),
                                   .code = network ? std::optional<std::string>(code) : std::nullopt});
        co_return;
    }
    // Done before the token is applied, so an error in that step does not leave the spent code
    // unrecorded.
    co_await rememberHandled(code);
    if (!alive) co_return;
    co_await applyToken(std::get<DeeplinkAuthSuccess>(outcome).accountToken);
}

QCoro::Task<void> DeeplinkAuthNotifier::applyToken(std::string token) {
    const Lifetime::Token alive = _lifetime.token();
    const std::string language = _container->read(localeProvider);
    auto storage = _container->read(storageProvider);
    auto repository = _container->read(vpnKeysRepositoryProvider);
    auto& keys = _container->notifier(vpnKeysProvider);
    // Read before applyTvToken(), which may change the list; afterwards the answer could be about
    // the new keys.
    const bool hadKeys = _container->read(vpnKeysProvider).isNotEmpty();
    const ApplyTvTokenResult result =
        co_await applyTvToken(hadKeys, language, kTag, keys, *repository, *storage, std::move(token));
    if (!alive) co_return;
    if (result.error) {
        setState(DeeplinkAuthState{.error = result.error});
        co_return;
    }
    // Traffic loaded before this sign-in may no longer fit the account, so it is discarded before
    // the result is published.
    _container->invalidate(tvTrafficProvider);
    setState(DeeplinkAuthState{.result = result});
}

EmailAuthError DeeplinkAuthNotifier::errorFor(const DeeplinkAuthFailure& failure) {
    using Kind = EmailAuthError::Kind;
    // Unknown and expired codes look the same to the user. The generic kind leaves the switch and
    // ends in the last return.
    switch (failure.kind) {
    case DeeplinkAuthErrorKind::notFound:
    case DeeplinkAuthErrorKind::expired: return EmailAuthError(Kind::linkExpired);
    case DeeplinkAuthErrorKind::userInactive: return EmailAuthError(Kind::generic);
    case DeeplinkAuthErrorKind::rateLimit: return EmailAuthError::rateLimit(failure.retryAfter, std::nullopt);
    case DeeplinkAuthErrorKind::network: return EmailAuthError(Kind::network);
    case DeeplinkAuthErrorKind::generic: break;
    }
    return EmailAuthError(Kind::somethingWentWrong);
}

QCoro::Task<void> DeeplinkAuthNotifier::rememberHandled(std::string code) {
    auto storage = _container->read(storageProvider);
    const auto stored = co_await storage->getStringList(kHandledCodesKey);
    std::vector<std::string> codes;
    // An earlier entry of the same code is left out, so it is listed once and moves to the newest
    // place.
    if (stored) std::copy_if(stored->begin(), stored->end(), std::back_inserter(codes), [&](const auto& c) { return c != code; });
    codes.push_back(code);
    // The oldest codes stand in front: with five stored and a sixth added, the range up to end - 5
    // holds one entry, the first.
    if (codes.size() > kRememberedCodes) codes.erase(codes.begin(), codes.end() - kRememberedCodes);
    // The code is spent at the backend whether or not it is remembered here;
    // a disk that refuses the list only lets the same link be tried again.
    try {
        co_await storage->setStringList(kHandledCodesKey, std::move(codes));
    } catch (const StoreWriteError&) {
        AppLogger::warning("код ссылки не запомнен: хранилище не записалось", kTag);
    }
}

QCoro::Task<bool> DeeplinkAuthNotifier::wasHandled(std::string code) {
    const auto stored = co_await _container->read(storageProvider)->getStringList(kHandledCodesKey);
    // No stored list means that the code was not handled.
    co_return stored && std::find(stored->begin(), stored->end(), code) != stored->end();
}

// Has an effect just after a network failure, the one outcome that leaves a code in the state. It
// goes straight to exchange(), past the checks for used codes.
QCoro::Task<void> DeeplinkAuthNotifier::retry() {
    const auto current = state();
    if (!current.code || current.busy) co_return;
    co_await exchange(*current.code);
}

// Repeats just the second half of the sign-in, with the stored token in place of a code; without a
// token the link counts as expired.
QCoro::Task<void> DeeplinkAuthNotifier::retryKeys() {
    const Lifetime::Token alive = _lifetime.token();
    if (state().busy) co_return;
    const auto token = co_await _container->read(storageProvider)->getString(TvAccountRepositoryImpl::kTokenKey);
    // Another call may have started meanwhile.
    if (!alive || state().busy) co_return;
    if (!token || token->empty()) {
        setState(linkExpiredState());
        co_return;
    }
    setState(busyState());
    co_await applyToken(*token);
}

// Clears an outcome once it was shown but carries busy over, so a running operation stays guarded.
// The code goes too, so retry() has nothing left to repeat.
void DeeplinkAuthNotifier::consume() {
    const auto current = state();
    if (!current.error && !current.result && !current.alreadySignedIn) return;
    setState(DeeplinkAuthState{.busy = current.busy});
}

}  // namespace tovra
