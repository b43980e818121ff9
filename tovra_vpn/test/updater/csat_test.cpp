// Rating statistics: the decision table and the store.
#include "tovra_vpn/testing/environment_scope.h"
#include "tovra_vpn/data/datasources/local/storage_data_source_impl.h"
#include "tovra_vpn/data/datasources/local/storage_type_error.h"
#include "tovra_vpn/data/repositories/local/csat_repository_impl.h"
#include "tovra_vpn/domain/entities/csat_config.h"
#include "tovra_vpn/domain/entities/should_show_csat.h"
#include "tovra_vpn/presentation/providers/csat_repository_provider.h"
#include "tovra_vpn/presentation/providers/storage_provider.h"
#include "support/run_task.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

namespace tovra {
namespace {

using namespace std::chrono_literals;
using test::runTask;

// Every time in these tests is an offset from this fixed instant, so no result depends on the real
// clock.
constexpr std::int64_t kNowMs = 1'750'000'000'000;  // some June 2025 instant

// The false argument asks for local time rather than UTC. Times loaded from the store are local
// too, and the tests compare them with values built here.
DateTime at(std::int64_t millis) { return DateTime::fromMillisecondsSinceEpoch(millis, false); }
DateTime ago(std::chrono::milliseconds span) { return at(kNowMs - span.count()); }
DateTime ahead(std::chrono::milliseconds span) { return at(kNowMs + span.count()); }

// A counted connection is pending, nothing else happened: the main rule holds.
CsatData pending() {
    // The number of starts stays at its default, so the fallback rule cannot be what allows the
    // prompt in rows built on this.
    CsatData data;
    data.successfulSessions = 1;
    data.firstConnectionAt = ago(1h);
    data.pendingAfterSession = true;
    return data;
}

// Nothing pending; the fallback rule holds in production.
CsatData fallback() {
    // Three starts are exactly the production minimum. Taking one away fails in production but
    // still passes in development, where two are enough.
    CsatData data;
    data.successfulSessions = 4;
    data.firstConnectionAt = ago(48h);
    data.appOpenCount = 3;
    return data;
}

// One set of data with two expected answers, because the same times are judged by different
// windows in production and development.
struct Row {
    const char* what;
    CsatData data;
    bool production;
    bool development;
};

// Takes the data by value, so each row changes its own copy of the base. The change is a plain
// function pointer, which means that the lambdas passed in cannot capture anything.
CsatData with(CsatData data, void (*change)(CsatData&)) {
    change(data);
    return data;
}

// A window is over once the elapsed time equals its length: an error 24 h ago no longer blocks in
// production, one 23 h ago does. Development shortens the windows to 60 s and 120 s, so the rows
// at 59 s and 119 s block in both environments, while those lasting hours or days block in
// production only. A time ahead of now counts as zero elapsed, so it blocks in both, and a first
// connection ahead of now is too recent for the fallback.
TEST(ShouldShowCsat, DecisionTable) {
    const std::vector<Row> rows = {
        {"never connected", with(pending(), [](CsatData& d) { d.successfulSessions = 0; }), false, false},
        {"never connected, every other sign set",
         with(fallback(), [](CsatData& d) { d.successfulSessions = 0; d.pendingAfterSession = true; d.appOpenCount = 99; }),
         false, false},
        {"pending connection, nothing else", pending(), true, true},
        {"error 23 h ago", with(pending(), [](CsatData& d) { d.lastVpnErrorAt = ago(23h); }), false, true},
        {"error exactly 24 h ago", with(pending(), [](CsatData& d) { d.lastVpnErrorAt = ago(24h); }), true, true},
        {"error 59 s ago", with(pending(), [](CsatData& d) { d.lastVpnErrorAt = ago(59s); }), false, false},
        {"shown 6 days ago", with(pending(), [](CsatData& d) { d.lastShownAt = ago(6 * 24h); }), false, true},
        {"shown exactly 7 days ago", with(pending(), [](CsatData& d) { d.lastShownAt = ago(7 * 24h); }), true, true},
        {"shown 59 s ago", with(pending(), [](CsatData& d) { d.lastShownAt = ago(59s); }), false, false},
        {"rated 29 days ago", with(pending(), [](CsatData& d) { d.lastRatedAt = ago(29 * 24h); }), false, true},
        {"rated exactly 30 days ago", with(pending(), [](CsatData& d) { d.lastRatedAt = ago(30 * 24h); }), true, true},
        {"rated 119 s ago", with(pending(), [](CsatData& d) { d.lastRatedAt = ago(119s); }), false, false},
        {"fallback: three starts, first connection two days ago", fallback(), true, true},
        {"fallback: two starts", with(fallback(), [](CsatData& d) { d.appOpenCount = 2; }), false, true},
        {"fallback: one start", with(fallback(), [](CsatData& d) { d.appOpenCount = 1; }), false, false},
        {"fallback: first connection 23 h ago", with(fallback(), [](CsatData& d) { d.firstConnectionAt = ago(23h); }),
         false, true},
        {"fallback: first connection unknown", with(fallback(), [](CsatData& d) { d.firstConnectionAt.reset(); }), false,
         false},
        {"fallback: recent error", with(fallback(), [](CsatData& d) { d.lastVpnErrorAt = ago(1h); }), false, true},
        // A clock set back: stored times lie ahead of now and count as now.
        {"shown a year ahead", with(pending(), [](CsatData& d) { d.lastShownAt = ahead(365 * 24h); }), false, false},
        {"rated an hour ahead", with(pending(), [](CsatData& d) { d.lastRatedAt = ahead(1h); }), false, false},
        {"error an hour ahead", with(pending(), [](CsatData& d) { d.lastVpnErrorAt = ahead(1h); }), false, false},
        {"fallback: first connection ahead", with(fallback(), [](CsatData& d) { d.firstConnectionAt = ahead(1h); }),
         false, false},
    };
    for (const Row& row : rows) {
        {
            // Each environment has a block of its own, so this scope has ended before the next one
            // begins.
            EnvironmentScope scope(AppEnvironment::production);
            EXPECT_EQ(shouldShowCsat(row.data, at(kNowMs)), row.production) << row.what << " (production)";
        }
        {
            EnvironmentScope scope(AppEnvironment::development);
            EXPECT_EQ(shouldShowCsat(row.data, at(kNowMs)), row.development) << row.what << " (development)";
        }
    }
}

TEST(CsatConfig, ValuesByEnvironment) {
    {
        EnvironmentScope scope(AppEnvironment::production);
        EXPECT_EQ(CsatConfig::fallbackMinAppOpens(), 3);
        // The production windows in seconds are 24 hours here, then 7 days and 30 days, the same
        // spans the decision table uses for its boundary rows.
        EXPECT_EQ(CsatConfig::noErrorWindow(), 86400s);
        EXPECT_EQ(CsatConfig::showCooldown(), 604800s);
        EXPECT_EQ(CsatConfig::ratedCooldown(), 2592000s);
        EXPECT_EQ(CsatConfig::minSessionDuration(), 900s);
    }
    // No block is needed for the second scope, as the first has already ended and this one may
    // last until the test returns.
    EnvironmentScope scope(AppEnvironment::development);
    EXPECT_EQ(CsatConfig::fallbackMinAppOpens(), 2);
    EXPECT_EQ(CsatConfig::noErrorWindow(), 60s);
    EXPECT_EQ(CsatConfig::showCooldown(), 60s);
    EXPECT_EQ(CsatConfig::ratedCooldown(), 120s);
    EXPECT_EQ(CsatConfig::minSessionDuration(), 20s);
}

// Runs the repository over a real store in a temporary folder, with a clock the test moves by
// hand. The environment is production throughout, so the minimum session is 900 s and the long
// windows apply.
class CsatRepositoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed assertion leaves SetUp at once, so no store is created over an unusable folder.
        ASSERT_TRUE(_dir.isValid());
        _store = std::make_shared<StorageDataSourceImpl>(_dir.path());
    }
    // A fresh repository each time: it keeps nothing in memory.
    CsatRepositoryImpl repository() {
        // The clock reads _nowMs at each call instead of copying it, so a test moves time by
        // changing the field. The repository holds a pointer to the fixture through this lambda
        // and must not outlive it.
        return CsatRepositoryImpl(_store, [this] { return at(_nowMs); });
    }
    // Reads the store past the repository, to tell what was written from what load() makes of it.
    // An absent key gives an empty optional.
    std::optional<std::int64_t> stored(const char* key) { return runTask(_store->getInt(key)); }

    EnvironmentScope _production{AppEnvironment::production};
    // Declared before _store, so that the fixture gives up its store before the folder is deleted.
    QTemporaryDir _dir;
    std::shared_ptr<StorageDataSourceImpl> _store;
    std::int64_t _nowMs = kNowMs;
};

TEST_F(CsatRepositoryTest, EmptyStoreLoadsDefaults) {
    EXPECT_EQ(runTask(repository().load()), CsatData{});
}

// The minimum is inclusive: 899 s leaves no trace, 900 s counts. A counted session raises the
// number, sets the pending mark and, if it is the first, stores the time.
TEST_F(CsatRepositoryTest, SessionsCountFromTheMinimumDuration) {
    runTask(repository().recordSuccessfulSession(899s));
    EXPECT_EQ(runTask(repository().load()), CsatData{}) << "899 s is not counted";
    // The key is absent, not zero, so a session that is too short writes no counter at all.
    EXPECT_FALSE(stored(CsatRepositoryImpl::kSuccessfulSessionsKey));

    runTask(repository().recordSuccessfulSession(900s));
    CsatData data = runTask(repository().load());
    EXPECT_EQ(data.successfulSessions, 1);
    EXPECT_EQ(data.firstConnectionAt, at(kNowMs));
    EXPECT_TRUE(data.pendingAfterSession);

    // The first connection's time is written once.
    _nowMs += 3'600'000;
    runTask(repository().recordSuccessfulSession(2h));
    data = runTask(repository().load());
    EXPECT_EQ(data.successfulSessions, 2);
    EXPECT_EQ(data.firstConnectionAt, at(kNowMs));
}

TEST_F(CsatRepositoryTest, EventsStoreTheCurrentTimeInMilliseconds) {
    runTask(repository().incrementAppOpen());
    runTask(repository().incrementAppOpen());
    runTask(repository().recordVpnError());
    // Ten milliseconds separate the error from the rating, so storing whole seconds or reusing one
    // time for both would show up below.
    _nowMs += 10;
    runTask(repository().markRated());
    EXPECT_EQ(stored(CsatRepositoryImpl::kAppOpenCountKey), 2);
    EXPECT_EQ(stored(CsatRepositoryImpl::kLastVpnErrorAtKey), kNowMs);
    EXPECT_EQ(stored(CsatRepositoryImpl::kLastRatedAtKey), kNowMs + 10);

    const CsatData data = runTask(repository().load());
    EXPECT_EQ(data.appOpenCount, 2);
    EXPECT_EQ(data.lastVpnErrorAt, at(kNowMs));
    EXPECT_FALSE(data.lastVpnErrorAt->isUtc()) << "read back as local time";
    EXPECT_EQ(data.lastRatedAt, at(kNowMs + 10));
}

// An hour is above the 900 s minimum, so the session is pending and allows the prompt. markShown()
// then both starts the 7-day cooldown and clears the mark, and the steps below separate these two
// effects.
TEST_F(CsatRepositoryTest, MarkShownClearsThePendingSessionSoOnlyTheFallbackRemains) {
    runTask(repository().recordSuccessfulSession(1h));
    EXPECT_TRUE(shouldShowCsat(runTask(repository().load()), at(_nowMs)));
    runTask(repository().markShown());

    CsatData data = runTask(repository().load());
    EXPECT_FALSE(data.pendingAfterSession);
    EXPECT_EQ(data.lastShownAt, at(kNowMs));
    EXPECT_FALSE(shouldShowCsat(data, at(_nowMs)));

    // A week later: nothing pending and too few starts, so still no prompt...
    _nowMs += 7 * 86'400'000LL;
    // The elapsed time now equals the cooldown, so the cooldown no longer blocks; the refusal
    // comes from the missing starts.
    EXPECT_FALSE(shouldShowCsat(runTask(repository().load()), at(_nowMs)));
    // ...until the fallback rule's starts are there.
    for (int i = 0; i < 3; ++i) runTask(repository().incrementAppOpen());
    // The first connection is a week old and the starts have reached three, so the fallback rule
    // holds without a pending session.
    EXPECT_TRUE(shouldShowCsat(runTask(repository().load()), at(_nowMs)));
}

TEST_F(CsatRepositoryTest, ClockSetBackRestartsTheCooldownFromNow) {
    // Shown while the clock was a year ahead, then the clock was put right.
    const std::int64_t yearAhead = kNowMs + 365 * 86'400'000LL;
    // The future times are written directly to the store, as the repository would stamp them with
    // the test's clock.
    runTask(_store->setInt(CsatRepositoryImpl::kLastShownAtKey, yearAhead));
    runTask(_store->setInt(CsatRepositoryImpl::kLastVpnErrorAtKey, yearAhead));
    runTask(repository().recordSuccessfulSession(1h));

    CsatData data = runTask(repository().load());
    // The clock has not moved, so a time that lay a year ahead has been replaced by now, in the
    // loaded data and in the store.
    EXPECT_EQ(data.lastShownAt, at(kNowMs));
    EXPECT_EQ(stored(CsatRepositoryImpl::kLastShownAtKey), kNowMs) << "the store is put right too";
    EXPECT_EQ(stored(CsatRepositoryImpl::kLastVpnErrorAtKey), kNowMs);
    EXPECT_FALSE(shouldShowCsat(data, at(_nowMs))) << "not early";

    // One millisecond short of 7 days after the corrected time. The session is still pending and
    // the error is long past its 24 h window, so the cooldown alone decides, and the next
    // millisecond ends it.
    _nowMs += 7 * 86'400'000LL - 1;
    EXPECT_FALSE(shouldShowCsat(runTask(repository().load()), at(_nowMs)));
    _nowMs += 1;
    EXPECT_TRUE(shouldShowCsat(runTask(repository().load()), at(_nowMs))) << "not shut out for a year";
}

// Only times ahead of the clock are corrected. One that is just 5 ms old must come back unchanged
// and stay so in the store.
TEST_F(CsatRepositoryTest, TimesInThePastAreLeftAlone) {
    runTask(_store->setInt(CsatRepositoryImpl::kLastRatedAtKey, kNowMs - 5));
    EXPECT_EQ(runTask(repository().load()).lastRatedAt, at(kNowMs - 5));
    EXPECT_EQ(stored(CsatRepositoryImpl::kLastRatedAtKey), kNowMs - 5);
}

TEST_F(CsatRepositoryTest, BadStoredValuesMakeTheOperationFail) {
    // The text "3" is not converted to a number: a value of the wrong type fails both loading and
    // counting.
    runTask(_store->setString(CsatRepositoryImpl::kAppOpenCountKey, "3"));
    EXPECT_THROW(runTask(repository().load()), StorageTypeError);
    EXPECT_THROW(runTask(repository().incrementAppOpen()), StorageTypeError);
    EXPECT_EQ(runTask(_store->getString(CsatRepositoryImpl::kAppOpenCountKey)), "3") << "nothing overwritten";

    // The bad counter is removed first, so the failure below can only come from the time. The
    // smallest 64-bit number cannot be turned into a date, and load() throws instead of treating
    // it as absent.
    runTask(_store->remove(CsatRepositoryImpl::kAppOpenCountKey));
    runTask(_store->setInt(CsatRepositoryImpl::kFirstConnectionAtKey, std::numeric_limits<std::int64_t>::min()));
    EXPECT_THROW(runTask(repository().load()), std::range_error);
}

TEST_F(CsatRepositoryTest, ProviderBuildsOverTheSharedStore) {
    // The override points the provider at the fixture's store, so stored() sees what the
    // repository from the container writes.
    ProviderContainer container({storageProvider.overrideWithValue(_store)});
    const auto first = container.read(csatRepositoryProvider);
    // Both reads give the same pointer, so users of one container share a repository.
    EXPECT_EQ(first, container.read(csatRepositoryProvider));
    runTask(first->incrementAppOpen());
    EXPECT_EQ(stored(CsatRepositoryImpl::kAppOpenCountKey), 1);
}

}  // namespace
}  // namespace tovra
