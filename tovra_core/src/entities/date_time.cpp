/*
 * Converts between ISO-8601 text and a 64-bit count of microseconds since 1970, by calendar
 * arithmetic of its own for UTC and by the C library for local time. Parsing walks the text with a
 * Reader, gathers a Civil, then turns it into seconds through daysFromCivil when a zone was given,
 * or localToEpoch when none was. Writing goes the other way through civilFromSeconds or
 * toLocalTime. The UTC mark only picks how an instant is shown; it never shifts the count.
 */
#include "entities/date_time.h"

#include "entities/text_form.h"

#include "local_time.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace tovra {

namespace {

constexpr std::int64_t kMicrosPerSecond = 1000000;
// Keeps seconds * 10^6 inside the 64-bit range.
constexpr std::int64_t kMaxSeconds = 9223372036854LL;

// Holds the full year and a month from 1 to 12, unlike std::tm, which counts years from 1900 and
// months from 0; each crossing between the two has to adjust both.
struct Civil {
    std::int64_t year;
    int month, day, hour, minute, second;
};

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
std::int64_t daysFromCivil(std::int64_t y, int m, int d) {
    // Years are counted from March, so that a leap day falls at the end of one; January and
    // February belong to the year before.
    y -= m <= 2;
    // Division truncates toward zero, so negative years are shifted first to land in the 400-year
    // era below: -1 gives era -1 and a year of era of 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    // With March as month 0, (153 * month + 2) / 5 is the number of days before it: 31 for April,
    // 61 for May.
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era has 146097 days, and 719468 moves day 0 to 1970-01-01: that date has era 4 and day of
    // era 135080, and 584388 + 135080 - 719468 = 0.
    return era * 146097 + doe - 719468;
}

// The inverse of daysFromCivil, with the time of day split off first.
Civil civilFromSeconds(std::int64_t secs) {
    std::int64_t days = secs / 86400;
    std::int64_t rem = secs % 86400;
    // Borrows a day so that the time of day is not negative: second -1 becomes day -1 with 86399
    // left, which is 1969-12-31T23:59:59.
    if (rem < 0) rem += 86400, --days;
    const std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    // Takes the leap days out before dividing by 365. The last term matters on the final day of an
    // era: 146096 - 100 + 4 - 1 = 145999 gives year 399, where 146000 would give 400.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // January and February were counted in the previous March-based year, so they get that year
    // back here.
    return {yoe + era * 400 + (m <= 2), m, d, static_cast<int>(rem / 3600), static_cast<int>(rem / 60 % 60),
            static_cast<int>(rem % 60)};
}

bool isLeap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// `m` indexes the table and has to be 1 to 12 already.
int daysInMonth(std::int64_t y, int m) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

// Seconds since the epoch of a local wall-clock time; nothing when the C
// library cannot place it.
std::optional<std::int64_t> localToEpoch(const Civil& c) {
    // Keeps the year well inside the int that tm_year is; the six digits parse reads at most
    // always pass.
    if (c.year < -1000000 || c.year > 1000000) return std::nullopt;
    std::tm tm{};
    tm.tm_year = static_cast<int>(c.year - 1900);
    tm.tm_mon = c.month - 1;
    tm.tm_mday = c.day;
    tm.tm_hour = c.hour;
    tm.tm_min = c.minute;
    tm.tm_sec = c.second;
    // Leaves it to mktime to find out whether daylight saving time is in force at that moment.
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1)) {
        // -1 is also 1969-12-31T23:59:59Z; tell it from an error.
        std::tm check{};
        if (!toLocalTime(t, check) || check.tm_year != tm.tm_year || check.tm_min != tm.tm_min) return std::nullopt;
    }
    return static_cast<std::int64_t>(t);
}

// A small cursor over the text being parsed.
struct Reader {
    std::string_view s;
    std::size_t i = 0;

    bool atEnd() const { return i >= s.size(); }
    bool peek(char c) const { return i < s.size() && s[i] == c; }
    bool take(char c) {
        if (!peek(c)) return false;
        ++i;
        return true;
    }
    bool isDigit() const { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }
    // Exactly `n` digits.
    std::optional<int> digits(int n) {
        // A failed read leaves the cursor after the digits it took, so the caller has to give up
        // on the text, as parse does.
        int v = 0;
        for (int k = 0; k < n; ++k) {
            if (!isDigit()) return std::nullopt;
            v = v * 10 + (s[i++] - '0');
        }
        return v;
    }
};

}  // namespace

DateTime DateTime::fromMicrosecondsSinceEpoch(std::int64_t micros, bool isUtc) {
    DateTime t;
    t._micros = micros;
    t._utc = isUtc;
    return t;
}

// `millis` has to stay within about 9.2 * 10^15 either way for the product to fit 64 bits.
DateTime DateTime::fromMillisecondsSinceEpoch(std::int64_t millis, bool isUtc) {
    return fromMicrosecondsSinceEpoch(millis * 1000, isUtc);
}

DateTime DateTime::now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return fromMicrosecondsSinceEpoch(std::chrono::duration_cast<std::chrono::microseconds>(since).count(), false);
}

// Rounds down rather than toward zero, so that times before 1970 keep their order: -1 microsecond
// is millisecond -1, while -1000 is exactly -1 and needs no correction.
std::int64_t DateTime::millisecondsSinceEpoch() const noexcept {
    std::int64_t ms = _micros / 1000;
    if (_micros % 1000 < 0) --ms;
    return ms;
}

std::string DateTime::toIso8601() const {
    std::int64_t secs = _micros / kMicrosPerSecond;
    std::int64_t frac = _micros % kMicrosPerSecond;
    // The fraction is printed as a positive number, so it borrows a second: -1 microsecond becomes
    // second -1 and 999999, shown as 23:59:59.999999.
    if (frac < 0) frac += kMicrosPerSecond, --secs;
    // These UTC fields stay for a UTC time, and also when toLocalTime returns false.
    Civil c = civilFromSeconds(secs);
    std::tm tm{};
    if (!_utc && toLocalTime(static_cast<std::time_t>(secs), tm)) {
        c = {static_cast<std::int64_t>(tm.tm_year) + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
             tm.tm_sec};
    }
    char year[24];
    if (c.year >= 0 && c.year <= 9999) {
        std::snprintf(year, sizeof year, "%04lld", static_cast<long long>(c.year));
    } else {
        // A sign and six digits is the form parse expects for such years: 12345 becomes "+012345".
        // Six digits suffice, as 64-bit microseconds reach less than 300000 years either way.
        std::snprintf(year, sizeof year, "%c%06lld", c.year < 0 ? '-' : '+',
                      static_cast<long long>(c.year < 0 ? -c.year : c.year));
    }
    char rest[48];
    const int millis = static_cast<int>(frac / 1000);
    const int micros = static_cast<int>(frac % 1000);
    if (micros != 0) {
        std::snprintf(rest, sizeof rest, "-%02d-%02dT%02d:%02d:%02d.%03d%03d", c.month, c.day, c.hour, c.minute,
                      c.second, millis, micros);
    } else {
        std::snprintf(rest, sizeof rest, "-%02d-%02dT%02d:%02d:%02d.%03d", c.month, c.day, c.hour, c.minute,
                      c.second, millis);
    }
    std::string out = std::string(year) + rest;
    if (_utc) out += 'Z';
    return out;
}

// Every branch either consumes what it recognises or returns nothing, and text left over at the
// end also fails, so no prefix of a longer text is accepted.
std::optional<DateTime> DateTime::parse(std::string_view text) {
    Reader r{text};
    // Year: four digits, or a sign and six digits.
    Civil c{0, 1, 1, 0, 0, 0};
    if (r.peek('+') || r.peek('-')) {
        const bool negative = r.s[r.i++] == '-';
        const auto y = r.digits(6);
        if (!y) return std::nullopt;
        c.year = negative ? -*y : *y;
    } else {
        const auto y = r.digits(4);
        if (!y) return std::nullopt;
        c.year = *y;
    }
    // A hyphen after the year makes the one before the day required; without it the compact
    // "20240501" is read.
    const bool extended = r.take('-');
    const auto month = r.digits(2);
    if (!month || (extended && !r.take('-'))) return std::nullopt;
    const auto day = r.digits(2);
    if (!day) return std::nullopt;
    c.month = *month;
    c.day = *day;
    // The month is checked first because daysInMonth indexes by it. 2023-02-29 fails here,
    // 2024-02-29 passes.
    if (c.month < 1 || c.month > 12 || c.day < 1 || c.day > daysInMonth(c.year, c.month)) return std::nullopt;

    std::int64_t fracMicros = 0;
    std::optional<int> offsetMinutes;
    if (r.take('T') || r.take('t') || r.take(' ')) {
        const auto h = r.digits(2);
        if (!h) return std::nullopt;
        c.hour = *h;
        const bool colon = r.take(':');
        if (colon || r.isDigit()) {
            const auto m = r.digits(2);
            if (!m) return std::nullopt;
            c.minute = *m;
            // Seconds follow a colon, or come directly after minutes that had none, as in
            // "102030".
            if (r.take(':') || (!colon && r.isDigit())) {
                const auto sec = r.digits(2);
                if (!sec) return std::nullopt;
                c.second = *sec;
                if (r.take('.') || r.take(',')) {
                    if (!r.isDigit()) return std::nullopt;
                    // Each digit weighs a tenth of the one before: ".5" adds 500000. After six
                    // digits the scale is 0, so further ones are read but dropped.
                    std::int64_t scale = 100000;
                    while (r.isDigit()) {
                        fracMicros += (r.s[r.i++] - '0') * scale;
                        scale /= 10;
                    }
                }
            }
        }
        if (c.hour > 23 || c.minute > 59 || c.second > 59) return std::nullopt;
        if (r.take('Z') || r.take('z')) {
            offsetMinutes = 0;
        } else if (r.peek('+') || r.peek('-')) {
            const int sign = r.s[r.i++] == '-' ? -1 : 1;
            const auto oh = r.digits(2);
            if (!oh) return std::nullopt;
            int om = 0;
            const bool offsetColon = r.take(':');
            if (offsetColon || r.isDigit()) {
                const auto m = r.digits(2);
                if (!m) return std::nullopt;
                om = *m;
            }
            if (*oh > 23 || om > 59) return std::nullopt;
            // The sign covers hours and minutes together: "-05:30" is -330.
            offsetMinutes = sign * (*oh * 60 + om);
        }
    }
    if (!r.atEnd()) return std::nullopt;

    std::int64_t secs;
    if (offsetMinutes) {
        // The offset is subtracted to reach UTC: 10:20+02:00 becomes 08:20. The offset itself is
        // not kept.
        secs = daysFromCivil(c.year, c.month, c.day) * 86400 + c.hour * 3600 + c.minute * 60 + c.second -
               static_cast<std::int64_t>(*offsetMinutes) * 60;
    } else {
        const auto local = localToEpoch(c);
        if (!local) return std::nullopt;
        secs = *local;
    }
    if (secs > kMaxSeconds || secs < -kMaxSeconds) return std::nullopt;
    // The fraction is added also before 1970, since the seconds are those of the whole second
    // below: 23:59:59.5Z on 1969-12-31 is -1000000 + 500000.
    return fromMicrosecondsSinceEpoch(secs * kMicrosPerSecond + fracMicros, offsetMinutes.has_value());
}

// Covers the same two fields as the equality, so equal times have equal hashes.
std::size_t DateTime::hash() const noexcept { return hashing::fields("DateTime", _micros, _utc); }

}  // namespace tovra
