#pragma once

#include "async/app_clock.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>

namespace tovra::test {

// A fixed wall time (14 November 2023, 22:13:20 UTC), for the views' tests
// and pictures, which show times of day.
inline DateTime manualClockStart() { return DateTime::fromMicrosecondsSinceEpoch(1'700'000'000'000'000, true); }

// A clock that moves only when a test advances it: due calls run inside
// advance(), in time order (calls due at the same time in the order they
// were scheduled). Its wall time starts at `start` and moves with advance().
class ManualClock final : public AppClock {
public:
    explicit ManualClock(DateTime start = DateTime::now()) : _start(start) {}

    std::unique_ptr<ClockTimer> schedule(std::chrono::milliseconds delay, std::optional<std::chrono::milliseconds> period,
                                         std::function<void()> callback) override {
        const auto id = ++_nextId;
        _entries[id] = Entry{_now + delay, period, std::move(callback)};
        return std::make_unique<Timer>(_alive, this, id);
    }
    std::chrono::milliseconds elapsed() const override { return _now; }
    DateTime now() const override {
        return DateTime::fromMicrosecondsSinceEpoch(
            _start.microsecondsSinceEpoch() + std::chrono::duration_cast<std::chrono::microseconds>(_now).count(),
            _start.isUtc());
    }

    void advance(std::chrono::milliseconds by) {
        const auto until = _now + by;
        while (true) {
            auto next = std::min_element(_entries.begin(), _entries.end(), [](const auto& a, const auto& b) {
                return a.second.due < b.second.due || (a.second.due == b.second.due && a.first < b.first);
            });
            if (next == _entries.end() || next->second.due > until) break;
            _now = next->second.due;
            auto callback = next->second.callback;
            if (next->second.period) {
                next->second.due += std::max(*next->second.period, std::chrono::milliseconds(1));
            } else {
                _entries.erase(next);
            }
            callback();
        }
        _now = until;
    }
    // Calls still to come.
    std::size_t pending() const { return _entries.size(); }

private:
    struct Entry {
        std::chrono::milliseconds due;
        std::optional<std::chrono::milliseconds> period;
        std::function<void()> callback;
    };
    class Timer final : public ClockTimer {
    public:
        Timer(std::shared_ptr<bool> alive, ManualClock* clock, std::uint64_t id)
            : _alive(std::move(alive)), _clock(clock), _id(id) {}
        ~Timer() override {
            if (*_alive) _clock->_entries.erase(_id);
        }

    private:
        std::shared_ptr<bool> _alive;
        ManualClock* _clock;
        std::uint64_t _id;
    };

public:
    ~ManualClock() override { *_alive = false; }

private:
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
    DateTime _start;
    std::chrono::milliseconds _now{0};
    std::uint64_t _nextId = 0;
    std::map<std::uint64_t, Entry> _entries;
};

}  // namespace tovra::test
