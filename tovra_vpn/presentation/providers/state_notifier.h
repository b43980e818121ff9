#pragma once

#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace tovra {

// A state holder: one immutable current state, replaced whole. Assigning a
// state object that is not the very same object tells every listener, in
// registration order, within the assignment. An assignment made by a
// listener while it is being told is delivered after the current round, so
// every listener sees the changes in order. Holders live in shared_ptr;
// an operation that waits keeps `shared_from_this` and checks `mounted()`.
template <typename S>
class StateNotifier {
public:
    using State = S;
    using StatePtr = std::shared_ptr<const S>;
    using Listener = std::function<void(const S* previous, const S& next)>;
    using PtrListener = std::function<void(const StatePtr& previous, const StatePtr& next)>;
    using ListenerId = std::uint64_t;

    explicit StateNotifier(S initial) : m_state(std::make_shared<const S>(std::move(initial))) {}
    virtual ~StateNotifier() = default;
    StateNotifier(const StateNotifier&) = delete;
    StateNotifier& operator=(const StateNotifier&) = delete;

    const S& state() const { return *m_state; }
    const StatePtr& statePtr() const { return m_state; }
    // False once the container dropped the holder.
    bool mounted() const { return m_mounted; }

    // With `fireImmediately` the listener runs once at once without a previous value.
    ListenerId addListener(Listener listener, bool fireImmediately = false) {
        auto id = addPtrListener(
            [listener = std::move(listener)](const StatePtr& previous, const StatePtr& next) {
                listener(previous.get(), *next);
            });
        if (fireImmediately && m_mounted) {
            const StatePtr current = m_state;
            try {
                findListener(id)(nullptr, current);
            } catch (...) {
                removeListener(id);
                throw;
            }
        }
        return id;
    }
    ListenerId addPtrListener(PtrListener listener) {
        m_listeners.push_back({++m_lastId, std::move(listener), true});
        return m_lastId;
    }
    void removeListener(ListenerId id) {
        for (auto& entry : m_listeners)
            if (entry.id == id) entry.active = false;
        if (!m_notifying) pruneListeners();
    }

    // Ends the holder; later assignments are ignored. Holders that own
    // timers or subscriptions override it and call the base.
    virtual void dispose() {
        m_mounted = false;
        m_listeners.clear();
        m_pending.clear();
    }

protected:
    void setState(S next) { setStatePtr(std::make_shared<const S>(std::move(next))); }

    void setStatePtr(StatePtr next) {
        if (!m_mounted || !next || next == m_state) return;
        StatePtr previous = std::exchange(m_state, next);
        m_pending.push_back({std::move(previous), std::move(next)});
        if (m_notifying) return;
        deliverPending();
    }

private:
    struct Entry {
        ListenerId id;
        PtrListener listener;
        bool active;
    };
    struct Change {
        StatePtr previous;
        StatePtr next;
    };

    const PtrListener& findListener(ListenerId id) const {
        for (const auto& entry : m_listeners)
            if (entry.id == id) return entry.listener;
        static const PtrListener none = [](const StatePtr&, const StatePtr&) {};
        return none;
    }

    void pruneListeners() {
        std::erase_if(m_listeners, [](const Entry& entry) { return !entry.active; });
    }

    void deliverPending() {
        m_notifying = true;
        std::exception_ptr firstError;
        while (!m_pending.empty()) {
            const Change change = std::move(m_pending.front());
            m_pending.pop_front();
            // Listeners added during this round wait for the next change.
            const ListenerId lastId = m_lastId;
            for (std::size_t i = 0; i < m_listeners.size() && m_mounted; ++i) {
                if (m_listeners[i].id > lastId || !m_listeners[i].active) continue;
                const PtrListener listener = m_listeners[i].listener;
                try {
                    listener(change.previous, change.next);
                } catch (...) {
                    if (!firstError) firstError = std::current_exception();
                }
            }
        }
        m_notifying = false;
        pruneListeners();
        // Every listener was told; the first failure goes to whoever assigned.
        if (firstError) std::rethrow_exception(firstError);
    }

    StatePtr m_state;
    std::vector<Entry> m_listeners;
    std::deque<Change> m_pending;
    ListenerId m_lastId = 0;
    bool m_notifying = false;
    bool m_mounted = true;
};

}  // namespace tovra
