/*
 * Keeps the counters, times and pending flag of a rating prompt in the key-value store. The
 * recording methods write single keys, and load() gathers them all into one CsatData. Nothing is
 * cached, so each call goes to the store. Times are written as epoch milliseconds by storeNow()
 * and come back through readTime(), which checks their range and pulls future ones back to now.
 */
#include "tovra_vpn/data/repositories/local/csat_repository_impl.h"

#include "tovra_vpn/domain/entities/csat_config.h"

#include <stdexcept>
#include <string>

namespace tovra {

namespace {

// Milliseconds either side of the epoch that a date can stand for.
constexpr std::int64_t kMaxEpochMillis = 8'640'000'000'000'000;

// Both limits are themselves accepted. The check comes before the conversion, and the message
// names the key so that a bad stored value can be found.
DateTime toDate(std::int64_t millis, const char* key) {
    if (millis > kMaxEpochMillis || millis < -kMaxEpochMillis)
        throw std::range_error(std::string("stored time out of range under ") + key + ": " + std::to_string(millis));
    return DateTime::fromMillisecondsSinceEpoch(millis, false);
}

}  // namespace

CsatRepositoryImpl::CsatRepositoryImpl(std::shared_ptr<StorageDataSource> storage, Clock clock)
    : _storage(std::move(storage)), _clock(std::move(clock)) {
    // Calling an empty std::function throws, so the default is put in place once and later code
    // calls _clock without checking.
    if (!_clock) _clock = [] { return DateTime::now(); };
}

QCoro::Task<std::optional<DateTime>> CsatRepositoryImpl::readTime(const char* key, DateTime now) {
    const auto stored = co_await _storage->getInt(key);
    if (!stored) co_return std::nullopt;
    const DateTime time = toDate(*stored, key);
    // With now at 3000, a stored 2000 or 3000 is returned unchanged, while a stored 5000 is
    // overwritten with 3000 and 3000 is returned.
    if (*stored <= now.millisecondsSinceEpoch()) co_return time;
    // Later than now: the clock went back. Counting from now keeps every
    // cooldown as long as it was meant to be, and no longer.
    co_await _storage->setInt(key, now.millisecondsSinceEpoch());
    co_return DateTime::fromMillisecondsSinceEpoch(now.millisecondsSinceEpoch(), false);
}

QCoro::Task<void> CsatRepositoryImpl::storeNow(const char* key) {
    co_await _storage->setInt(key, _clock().millisecondsSinceEpoch());
}

QCoro::Task<CsatData> CsatRepositoryImpl::load() {
    // Taken once, so all four times are compared with the same instant and any that are corrected
    // become equal.
    const DateTime now = _clock();
    CsatData data;
    data.successfulSessions = (co_await _storage->getInt(kSuccessfulSessionsKey)).value_or(0);
    data.firstConnectionAt = co_await readTime(kFirstConnectionAtKey, now);
    data.appOpenCount = (co_await _storage->getInt(kAppOpenCountKey)).value_or(0);
    data.lastVpnErrorAt = co_await readTime(kLastVpnErrorAtKey, now);
    data.pendingAfterSession = (co_await _storage->getBool(kPendingAfterSessionKey)).value_or(false);
    data.lastShownAt = co_await readTime(kLastShownAtKey, now);
    data.lastRatedAt = co_await readTime(kLastRatedAtKey, now);
    co_return data;
}

QCoro::Task<void> CsatRepositoryImpl::incrementAppOpen() {
    // A missing counter counts as 0, so the first call stores 1.
    const auto count = (co_await _storage->getInt(kAppOpenCountKey)).value_or(0);
    co_await _storage->setInt(kAppOpenCountKey, count + 1);
}

QCoro::Task<void> CsatRepositoryImpl::markShown() {
    // The flag is cleared only after the time is stored; if storing the time throws, the prompt
    // stays pending.
    co_await storeNow(kLastShownAtKey);
    co_await _storage->setBool(kPendingAfterSessionKey, false);
}

QCoro::Task<void> CsatRepositoryImpl::markRated() { co_await storeNow(kLastRatedAtKey); }

QCoro::Task<void> CsatRepositoryImpl::recordVpnError() { co_await storeNow(kLastVpnErrorAtKey); }

QCoro::Task<void> CsatRepositoryImpl::recordSuccessfulSession(std::chrono::milliseconds duration) {
    // A session exactly as long as the minimum counts; a shorter one changes nothing in the store.
    if (duration < CsatConfig::minSessionDuration()) co_return;
    const auto sessions = (co_await _storage->getInt(kSuccessfulSessionsKey)).value_or(0);
    co_await _storage->setInt(kSuccessfulSessionsKey, sessions + 1);
    // Written only while absent, so later sessions do not move the first connection time.
    if (!co_await _storage->getInt(kFirstConnectionAtKey)) co_await storeNow(kFirstConnectionAtKey);
    co_await _storage->setBool(kPendingAfterSessionKey, true);
}

}  // namespace tovra
