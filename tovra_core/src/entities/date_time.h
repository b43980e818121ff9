#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovra {

// An instant with microsecond precision that is either a UTC time or a local
// time (rendered in the process's time zone). Equal when both the instant and
// the UTC-ness are equal.
class DateTime {
public:
    DateTime() = default;  // the epoch, UTC

    static DateTime fromMicrosecondsSinceEpoch(std::int64_t micros, bool isUtc = false);
    static DateTime fromMillisecondsSinceEpoch(std::int64_t millis, bool isUtc = false);
    // The current time as a local time.
    static DateTime now();

    // Reads ISO-8601 dates and date-times ("2024-05-01", "2024-05-01T10:20",
    // "...:30.5", "...Z", "...+02:00"); a text without zone is local time, one
    // with a zone is UTC. Returns nothing for any other text.
    static std::optional<DateTime> parse(std::string_view text);

    std::int64_t microsecondsSinceEpoch() const noexcept { return _micros; }
    std::int64_t millisecondsSinceEpoch() const noexcept;
    bool isUtc() const noexcept { return _utc; }
    DateTime toUtc() const { return fromMicrosecondsSinceEpoch(_micros, true); }
    DateTime toLocal() const { return fromMicrosecondsSinceEpoch(_micros, false); }

    // "2024-05-01T10:20:30.123" plus three more digits when the microseconds
    // are not zero, plus "Z" for a UTC time.
    std::string toIso8601() const;
    std::string toString() const { return toIso8601(); }

    std::size_t hash() const noexcept;
    bool operator==(const DateTime&) const = default;

private:
    std::int64_t _micros = 0;
    bool _utc = true;
};

}  // namespace tovra
