#pragma once

#include "async/ordered_delivery.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <utility>
#include <vector>

namespace tovra::detail {

using ListenerId = std::uint64_t;

// Listeners of one changing value, told of each change (previous, next) in
// registration order, by the rule of OrderedDelivery: a change published
// while listeners are being told waits until the current round has reached
// everyone, so every listener sees the changes in the order they happened. Listeners added during a
// round hear from the next change on; removed ones are not called again.
template <typename V>
class ListenerList {
public:
    using Listener = std::function<void(const V* previous, const V& next)>;

    ListenerId add(Listener listener) {
        _entries.push_back({++_lastId, std::move(listener), true});
        return _lastId;
    }

    // True when the listener was registered.
    bool remove(ListenerId id) {
        for (auto& entry : _entries) {
            if (entry.id != id || !entry.active) continue;
            entry.active = false;
            if (!delivering()) prune();
            return true;
        }
        return false;
    }

    void clear() {
        for (auto& entry : _entries) entry.active = false;
        if (!delivering()) prune();
        _rounds.clear();
    }

    bool delivering() const { return _rounds.delivering(); }

    // Tells one listener the current value, without a previous one.
    void callOnce(ListenerId id, const V& current) {
        for (const auto& entry : _entries) {
            if (entry.id != id || !entry.active) continue;
            const Listener listener = entry.listener;
            listener(nullptr, current);
            return;
        }
    }

    // Queues the change and, unless a round is running (which then delivers
    // it), tells every listener of every queued change. A throwing listener
    // does not stop the others; the first error is returned, not thrown, so
    // the caller can finish its own work before reporting it.
    [[nodiscard]] std::exception_ptr publish(V previous, V next) {
        if (delivering()) {
            _rounds.publish({std::move(previous), std::move(next)}, [](const Change&) {});
            return nullptr;
        }
        std::exception_ptr firstError;
        _rounds.publish({std::move(previous), std::move(next)}, [&](const Change& change) {
            const ListenerId lastId = _lastId;
            for (std::size_t i = 0; i < _entries.size(); ++i) {
                if (_entries[i].id > lastId || !_entries[i].active) continue;
                // A copy: the listener may add listeners and so move the entries.
                const Listener listener = _entries[i].listener;
                try {
                    listener(&change.previous, change.next);
                } catch (...) {
                    if (!firstError) firstError = std::current_exception();
                }
            }
        });
        prune();
        return firstError;
    }

private:
    struct Entry {
        ListenerId id;
        Listener listener;
        bool active;
    };
    struct Change {
        V previous;
        V next;
    };

    void prune() {
        std::erase_if(_entries, [](const Entry& entry) { return !entry.active; });
    }

    std::vector<Entry> _entries;
    OrderedDelivery<Change> _rounds;
    ListenerId _lastId = 0;
};

}  // namespace tovra::detail
