/*
 * Finds the key that takes the place of one marked as reissued. resolve queues its calls on
 * _chain, and resolveNow then tries three sources in turn: the current key list, the record of
 * earlier replacements, and the signed-in account, whose keys the keys holder puts in place of the
 * old one through applyAccountKeys. The replacements made there go into the shared record, so a
 * later call with an old id can be answered by successorOf without a request.
 */
#include "tovra_vpn/presentation/providers/keys/key_reissue_resolver.h"

#include "tovra_vpn/core/errors/failures.h"
#include "tovra_vpn/core/utils/app_logger.h"
#include "tovra_vpn/presentation/providers/keys/key_reissue_provider.h"
#include "tovra_vpn/presentation/providers/keys/vpn_keys_provider.h"
#include "tovra_vpn/presentation/providers/settings_provider.h"
#include "tovra_vpn/presentation/providers/tv_account_providers.h"
#include "platform/log_text.h"

#include <set>

namespace tovra {

namespace {

std::string quoted(const std::string& text) { return "\"" + outsideText(text) + "\""; }

}  // namespace

KeyReissueResolver::KeyReissueResolver(ProviderContainer& container, std::shared_ptr<KeySuccessors> successors)
    : _container(&container), _successors(std::move(successors)) {}

QCoro::Task<KeyResult> KeyReissueResolver::resolve(VpnKey key) {
    // Taken at the call, so resolutions run in call order; the turn passes
    // on however this one ends.
    const Lifetime::Token alive = _lifetime.token();
    auto turn = co_await _chain.enter();
    // `alive` comes first, since a resolver that went during the wait has no members left to read.
    if (!alive || turn.gone()) co_return KeyResult{std::nullopt, KeyReissuedFailure::instance()};
    // The turn is still held here. Of two queued calls for one key, the second runs after the
    // first has updated the list and the record, so it finds the successor there.
    KeyResult result = co_await resolveNow(key);
    if (!alive) co_return KeyResult{std::nullopt, KeyReissuedFailure::instance()};
    if (result.second)
        _container->notifier(keyReissueAlertProvider).setState(KeyReissueAlert{key.id(), result.second});
    co_return result;
}

std::optional<VpnKey> KeyReissueResolver::successorOf(const std::string& keyId) const {
    const auto keys = _container->read(vpnKeysProvider);
    // The starting id counts as visited: with A -> B -> A and B not listed, B goes in on the first
    // hop and A is refused on the second.
    std::set<std::string> visited{keyId};
    auto next = _successors->find(keyId);
    for (int hop = 0; hop < kMaxHops; ++hop) {
        if (next == _successors->end()) return std::nullopt;
        const std::string& id = next->second;
        // A chain that comes back names no successor.
        if (!visited.insert(id).second) return std::nullopt;
        // The first listed id ends the walk. With A -> B -> C, B gone and C listed, the answer is
        // C.
        if (auto key = keys.keyById(id)) return key;
        next = _successors->find(id);
    }
    return std::nullopt;
}

QCoro::Task<KeyResult> KeyReissueResolver::resolveNow(VpnKey key) {
    const Lifetime::Token alive = _lifetime.token();
    const auto gone = [] { return KeyResult{std::nullopt, KeyReissuedFailure::instance()}; };
    // The list decides, not the caller's copy, which may have aged while it waited for its turn.
    const auto listed = _container->read(vpnKeysProvider).keyById(key.id());
    if (!listed) {
        if (auto successor = successorOf(key.id())) co_return KeyResult{std::move(successor), nullptr};
        co_return KeyResult{std::nullopt, KeyReissuedFailure::instance()};
    }
    if (!listed->reissuedAt()) co_return KeyResult{listed, nullptr};

    auto account = _container->read(tvAccountRepositoryProvider);
    const bool signedIn = co_await account->hasSession();
    if (!alive) co_return gone();
    if (!signedIn) {
        AppLogger::info("Ключ " + quoted(key.title()) + " перевыпущен, входа нет → ждём новую ссылку", kTag);
        co_return KeyResult{std::nullopt, KeyReissuedFailure::instance()};
    }
    auto [accountKeys, fetchFailure] = co_await account->fetchKeys(_container->read(localeProvider));
    if (!alive) co_return gone();
    // These two failures go out as they are, so the alert names the real reason. Other failures
    // and an empty key list become the reissue failure, and the old key stays listed.
    if (isFailure<TvSessionInvalidFailure>(fetchFailure) || isFailure<SubscriptionExpiredFailure>(fetchFailure)) {
        AppLogger::warning("Перевыпуск " + quoted(key.title()) + ": /tv/keys → " + outsideText(fetchFailure->message()),
                           kTag);
        co_return KeyResult{std::nullopt, fetchFailure};
    }
    if (fetchFailure || !accountKeys || accountKeys->empty())
        co_return KeyResult{std::nullopt, KeyReissuedFailure::instance()};

    auto& keys = _container->notifier(vpnKeysProvider);
    auto [successors, applyFailure] = co_await keys.applyAccountKeys(*listed, std::move(*accountKeys));
    if (!alive) co_return gone();
    if (applyFailure || !successors) co_return KeyResult{std::nullopt, KeyReissuedFailure::instance()};
    // Records every replaced id, not just the one asked for; a newer entry for an id overwrites
    // the older one.
    for (const auto& [oldId, successor] : *successors) (*_successors)[oldId] = successor.id();
    const auto mine = successors->find(key.id());
    AppLogger::info("Ключ " + quoted(key.title()) + " перевыпущен → заменён на " +
                        quoted(mine != successors->end() ? mine->second.title() : std::string("—")),
                    kTag);
    if (mine != successors->end()) co_return KeyResult{mine->second, nullptr};
    // Reached when nothing was replaced or no successor was found for this id. The key may have
    // left the list by then, so the result can hold neither key nor failure.
    co_return KeyResult{_container->read(vpnKeysProvider).keyById(key.id()), nullptr};
}

}  // namespace tovra
