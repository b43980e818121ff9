/*
 * Checks how a point in time with microsecond precision is written as ISO 8601 text and read back,
 * and how it compares. A value is an instant plus a mark that says UTC or local, and both take
 * part in equality. Local text depends on the zone of the process, so each test uses the fixture
 * that sets Europe/Berlin first and restores the old zone afterwards.
 */
#include "entities/date_time.h"
#include "berlin_time_zone.h"
#include "value_printers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tovra {

namespace {

using DateTimeTest = test::BerlinTimeZone;

TEST_F(DateTimeTest, IsoTextForms) {
    struct Case {
        std::int64_t micros;
        bool utc;
        const char* text;
    };
    // The fraction has three digits unless there are microseconds left over: 123000 gives .123 and
    // 123456 gives .123456. Years outside four digits get a sign and six digits. Year 0 exists:
    // the year -1 row lies 63158400 s, or 731 days, before year 1, which is 365 days plus a leap
    // year 0 of 366.
    const std::vector<Case> cases = {
        {0, true, "1970-01-01T00:00:00.000Z"},
        {0, false, "1970-01-01T01:00:00.000"},
        {1714557600123000, true, "2024-05-01T10:00:00.123Z"},
        {1714557600123456, true, "2024-05-01T10:00:00.123456Z"},
        {1714557600000001, true, "2024-05-01T10:00:00.000001Z"},
        {1714557600123456, false, "2024-05-01T12:00:00.123456"},  // CEST
        {1705309200000000, false, "2024-01-15T10:00:00.000"},     // CET
        {-1, true, "1969-12-31T23:59:59.999999Z"},
        {-62135596800000000, true, "0001-01-01T00:00:00.000Z"},
        {253402300800000000, true, "+010000-01-01T00:00:00.000Z"},
        {-62198755200000000, true, "-000001-01-01T00:00:00.000Z"},
    };
    for (const auto& c : cases) {
        const DateTime t = DateTime::fromMicrosecondsSinceEpoch(c.micros, c.utc);
        EXPECT_EQ(t.toIso8601(), c.text) << c.micros;
        // Reading back must restore the mark too: a trailing Z gives a UTC value and text without
        // a zone gives a local one.
        EXPECT_EQ(DateTime::parse(c.text), t) << c.text << " reads back";
    }
}

TEST_F(DateTimeTest, AcrossDaylightSavingChanges) {
    // 2024-03-31 02:00 CET becomes 03:00 CEST; 2024-10-27 03:00 CEST becomes 02:00 CET.
    const auto beforeSpring = DateTime::parse("2024-03-31T01:59:59.000");
    const auto afterSpring = DateTime::parse("2024-03-31T03:00:00.000");
    ASSERT_TRUE(beforeSpring && afterSpring);
    // The clock readings are an hour and a second apart, but the hour from 02:00 to 03:00 does not
    // exist that day, so one second passes.
    EXPECT_EQ(afterSpring->microsecondsSinceEpoch() - beforeSpring->microsecondsSinceEpoch(), 1000000);
    EXPECT_EQ(beforeSpring->toUtc().toIso8601(), "2024-03-31T00:59:59.000Z");
    EXPECT_EQ(afterSpring->toUtc().toIso8601(), "2024-03-31T01:00:00.000Z");

    const auto beforeAutumn = DateTime::parse("2024-10-27T01:59:59.000");
    const auto afterAutumn = DateTime::parse("2024-10-27T03:00:00.000");
    ASSERT_TRUE(beforeAutumn && afterAutumn);
    // Here the clock shows 1 h 1 s, but the hour after 02:00 runs twice: 23:59:59 UTC to 02:00:00
    // UTC is 7201 s.
    EXPECT_EQ(afterAutumn->microsecondsSinceEpoch() - beforeAutumn->microsecondsSinceEpoch(),
              (2 * 3600 + 1) * std::int64_t{1000000});

    // Instants written as local time read back as the same instant on both
    // sides. (The repeated hour of October cannot be told apart without an
    // offset in the text; it reads as its first occurrence.)
    for (std::int64_t utcSeconds : {1711846799LL, 1711846800LL, 1729983599LL, 1729994400LL}) {
        // The four instants are the last second before and the first second after the spring
        // change, then 00:59:59 and 03:00:00 local time around the autumn one, clear of the
        // repeated hour. The extra 5 microseconds force the six-digit fraction.
        const DateTime local = DateTime::fromMicrosecondsSinceEpoch(utcSeconds * 1000000 + 5, false);
        EXPECT_EQ(DateTime::parse(local.toIso8601()), local) << local.toIso8601();
    }
}

TEST_F(DateTimeTest, EqualityByInstantAndUtcNess) {
    const DateTime utc = DateTime::fromMicrosecondsSinceEpoch(42, true);
    EXPECT_EQ(utc, DateTime::fromMicrosecondsSinceEpoch(42, true));
    EXPECT_NE(utc, utc.toLocal());
    EXPECT_EQ(utc.toLocal().toUtc(), utc);
    EXPECT_NE(utc, DateTime::fromMicrosecondsSinceEpoch(43, true));
    // A text with an offset becomes a UTC value: 12:00 at +02:00 is 10:00Z, equal in both instant
    // and mark.
    EXPECT_EQ(DateTime::parse("2024-05-01T12:00:00+02:00"), DateTime::parse("2024-05-01T10:00:00Z"));
    EXPECT_EQ(DateTime::fromMillisecondsSinceEpoch(-1).microsecondsSinceEpoch(), -1000);
    // Rounds down, not toward zero: one microsecond before the epoch belongs to millisecond -1,
    // not 0.
    EXPECT_EQ(DateTime::fromMicrosecondsSinceEpoch(-1).millisecondsSinceEpoch(), -1);
}

TEST_F(DateTimeTest, ParserAcceptsIsoVariants) {
    struct Case {
        const char* text;
        const char* asUtc;
    };
    // Texts without a zone are Berlin time, so midnight on 1 May is 22:00Z the day before. Digits
    // past the sixth are cut, not rounded: .1234567 gives .123456. A negative offset is added to
    // reach UTC: 10:20:30-0130 is 11:50:30Z.
    const std::vector<Case> cases = {
        {"2024-05-01", "2024-04-30T22:00:00.000Z"},
        {"20240501", "2024-04-30T22:00:00.000Z"},
        {"2024-05-01T10:20", "2024-05-01T08:20:00.000Z"},
        {"2024-05-01t10:20:30", "2024-05-01T08:20:30.000Z"},
        {"2024-05-01 10:20:30.5", "2024-05-01T08:20:30.500Z"},
        {"2024-05-01T10:20:30,25", "2024-05-01T08:20:30.250Z"},
        {"2024-05-01T10:20:30.1234567", "2024-05-01T08:20:30.123456Z"},
        {"20240501T102030Z", "2024-05-01T10:20:30.000Z"},
        {"2024-05-01T10:20:30z", "2024-05-01T10:20:30.000Z"},
        {"2024-05-01T10:20:30-0130", "2024-05-01T11:50:30.000Z"},
        {"2024-05-01T10:20:30+05", "2024-05-01T05:20:30.000Z"},
        {"2024-02-29T00:00:00Z", "2024-02-29T00:00:00.000Z"},
    };
    for (const auto& c : cases) {
        const auto t = DateTime::parse(c.text);
        // Stops the test before an empty result is dereferenced below.
        ASSERT_TRUE(t) << c.text;
        EXPECT_EQ(t->toUtc().toIso8601(), c.asUtc) << c.text;
    }
}

// Values out of range are refused, not carried over: 2023-02-29 does not turn into 1 March, and
// 24:00 is not the next midnight. The whole text must match, so a space at either end is enough to
// refuse it. Failure is an empty result, not an exception.
TEST_F(DateTimeTest, ParserRefusesOtherTexts) {
    for (const char* text : {"", "yesterday", "2024", "2024-5-1", "2024-13-01", "2023-02-29", "2024-04-31",
                             "2024-05-01T24:00", "2024-05-01T10:60", "2024-05-01T10:00:61",
                             "2024-05-01T10:00:00.", "2024-05-01T10:00:00Q", "2024-05-01T10:00:00+25:00",
                             "2024-05-01T", " 2024-05-01", "2024-05-01T10:00:00Z ", "+12345-01-01",
                             "2024-05-01T10:00:00+02:00:00"}) {
        EXPECT_EQ(DateTime::parse(text), std::nullopt) << text;
    }
}

}  // namespace
}  // namespace tovra
