/*
 * Serves the list of traffic masks from a memory cache and reads or changes one subscription's
 * selection. getMasks() answers from a fresh cache or joins the fetch in _inFlight, starting one
 * if there is none; _settle() runs _fetch(), records its outcome and wakes the waiters. The fetch
 * is detached and may outlive the repository, so after a suspension members are touched only once
 * the lifetime token has been checked. Selection calls bypass the cache, and mapSelection() turns
 * their answers into results.
 */
#include "tovra_vpn/data/repositories/remote/traffic_mask_repository_impl.h"

#include "async/start_detached.h"
#include "tovra_vpn/core/config/app_config.h"
#include "tovra_vpn/core/errors/failures.h"
#include "tovra_vpn/core/utils/app_logger.h"
#include "tovra_vpn/data/datasources/remote/readers/json_fields.h"
#include "tovra_vpn/domain/entities/traffic_mask_unavailable.h"

namespace tovra {

namespace {

constexpr const char* kTag = "SNI";

// The body for the log, without the subscription token should the backend
// echo it.
std::string bodyForLog(const HttpResponse& response, const std::string& token) {
    std::string body = json_fields::plainBodyText(response);
    // An empty string is found at every position, so without this check the loop below would
    // insert placeholders without end.
    if (token.empty()) return body;
    for (auto at = body.find(token); at != std::string::npos; at = body.find(token, at))
        body.replace(at, token.size(), "<token>");
    return body;
}

MaskSelectionResult mapSelection(const std::optional<HttpResponse>& response, const std::string& label,
                                 const std::string& token) {
    // No response at all is reported as a connection failure; the status mapping below needs an
    // answer to look at.
    if (!response) return {std::nullopt, NetworkFailure::noConnection()};
    if (response->status == 200) {
        // A 200 is a success only if its body parses; otherwise it becomes a ServerFailure that
        // carries status 200.
        if (auto selection = UserTrafficMask::tryParse(response->json)) return {std::move(selection), nullptr};
        AppLogger::error(label + ": 200, но тело не разобралось: " + bodyForLog(*response, token), kTag);
        return {std::nullopt, ServerFailure::create(200)};
    }
    AppLogger::warning(label + ": [" + std::to_string(response->status) + "] " + bodyForLog(*response, token), kTag);
    switch (response->status) {
        case 404: return {std::nullopt, SubscriptionTokenFailure::instance()};
        case 406: return {std::nullopt, MaskNotAllowedFailure::instance()};
        case 401: return {std::nullopt, AuthFailure::instance()};
        default: return {std::nullopt, ServerFailure::create(response->status)};
    }
}

}  // namespace

TrafficMaskRepositoryImpl::TrafficMaskRepositoryImpl(std::shared_ptr<ApiClient> api, std::shared_ptr<AppClock> clock)
    : _api(std::move(api)), _clock(clock ? std::move(clock) : AppClock::system()) {}

bool TrafficMaskRepositoryImpl::_isStale() const {
    if (!_fetchedAt) return true;
    // An age exactly equal to the cache lifetime already counts as stale.
    return _clock->elapsed() - *_fetchedAt >= AppConfig::trafficMaskCacheTtl();
}

QCoro::Task<std::vector<TrafficMask>> TrafficMaskRepositoryImpl::getMasks() {
    if (_cachedMasks && !_isStale()) co_return *_cachedMasks;
    auto shared = _inFlight;
    if (!shared) {
        shared = std::make_shared<detail::FutureOutcome<MaskList>>();
        // Stored before the start: should the fetch finish inside startDetached, _settle() still
        // finds this entry and clears it. Set afterwards, a finished outcome would stay here and
        // later callers would join it.
        _inFlight = shared;
        startDetached(_lifetime, [this, shared] { return _settle(shared); }, "TrafficMaskRepository.fetch");
    }
    MaskList masks = co_await detail::awaitOutcome(std::move(shared));
    co_return masks;
}

QCoro::Task<void> TrafficMaskRepositoryImpl::_settle(std::shared_ptr<detail::FutureOutcome<MaskList>> outcome) {
    // Taken before the first suspension, because _lifetime may be gone once the fetch returns.
    const Lifetime::Token alive = _lifetime.token();
    try {
        outcome->value.emplace(co_await _fetch());
    } catch (...) {
        // The exception is kept in the shared outcome, since this task is detached and the waiters
        // are the ones who need it.
        outcome->error = std::current_exception();
    }
    outcome->done = true;
    // The token is tested first, so _inFlight is not read after the repository has gone. Clearing
    // it before the waiters resume lets one that calls getMasks() again start a new fetch if it
    // needs one.
    if (alive && _inFlight == outcome) _inFlight.reset();
    outcome->resumeWaiters();
}

QCoro::Task<std::vector<TrafficMask>> TrafficMaskRepositoryImpl::_fetch() {
    const Lifetime::Token alive = _lifetime.token();
    // The local copy keeps the client alive during the request even if the repository goes.
    const auto api = _api;
    const std::optional<nlohmann::ordered_json> list = co_await api->getAllowedSni();
    if (!list || !list->is_array()) {
        // Without an earlier list, or without the repository that held it, there is nothing to
        // fall back on. When the old list is returned, _fetchedAt stays as it was, so the next
        // getMasks() tries the request again.
        if (!alive || !_cachedMasks) throw TrafficMaskUnavailable();
        AppLogger::warning("Список масок не обновился, отдаём прежний (" + std::to_string(_cachedMasks->size()) + ")",
                           kTag);
        co_return *_cachedMasks;
    }
    MaskList masks;
    for (const auto& item : *list)
        if (auto mask = TrafficMask::tryParse(item)) masks.push_back(std::move(*mask));
    // Gone meanwhile: the callers get the list, nothing is kept.
    if (!alive) co_return masks;
    _cachedMasks = masks;
    // The age counts from the arrival of the answer, not from the start of the request.
    _fetchedAt = _clock->elapsed();
    AppLogger::info("Список масок обновлён: " + std::to_string(masks.size()), kTag);
    co_return masks;
}

QCoro::Task<MaskSelectionResult> TrafficMaskRepositoryImpl::getSelection(std::string subscriptionToken) {
    const auto response = co_await _api->getUserSni(subscriptionToken);
    co_return mapSelection(response, "чтение выбора маски", subscriptionToken);
}

QCoro::Task<MaskSelectionResult> TrafficMaskRepositoryImpl::selectMask(std::optional<std::int64_t> key,
                                                                       std::string subscriptionToken) {
    // The key field is sent even without a choice: key 7 gives {"key": 7}, and an empty optional
    // gives {"key": null}.
    nlohmann::ordered_json body = {{"key", key ? nlohmann::ordered_json(*key) : nlohmann::ordered_json(nullptr)}};
    const std::string label = "выбор маски key=" + (key ? std::to_string(*key) : std::string("null"));
    const auto response = co_await _api->postUserSni(subscriptionToken, std::move(body));
    co_return mapSelection(response, label, subscriptionToken);
}

}  // namespace tovra
