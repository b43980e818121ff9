#pragma once

#include "tovra_vpn/presentation/providers/framework/listener_list.h"

#include <cstdint>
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
// every listener sees the changes in order. Holders live in shared_ptr; a
// holder whose operations wait keeps a Lifetime (its last member) and starts
// and checks them through it, and checks `mounted()` after each wait.
template <typename S>
class StateNotifier {
public:
    using State = S;
    using StatePtr = std::shared_ptr<const S>;
    using Listener = std::function<void(const S* previous, const S& next)>;
    using PtrListener = std::function<void(const StatePtr& previous, const StatePtr& next)>;
    using ListenerId = detail::ListenerId;

    explicit StateNotifier(S initial) : _state(std::make_shared<const S>(std::move(initial))) {}
    virtual ~StateNotifier() = default;
    StateNotifier(const StateNotifier&) = delete;
    StateNotifier& operator=(const StateNotifier&) = delete;

    // A copy: the next assignment frees the state it came from.
    S state() const { return *_state; }
    StatePtr statePtr() const { return _state; }
    // False once the container dropped the holder.
    bool mounted() const { return _mounted; }

    // With `fireImmediately` the listener runs once at once without a previous value.
    ListenerId addListener(Listener listener, bool fireImmediately = false) {
        const auto id = _listeners.add([listener = std::move(listener)](const StatePtr* previous, const StatePtr& next) {
            listener(previous ? previous->get() : nullptr, *next);
        });
        if (fireImmediately && _mounted) {
            const StatePtr current = _state;
            try {
                _listeners.callOnce(id, current);
            } catch (...) {
                removeListener(id);
                throw;
            }
        }
        return id;
    }
    ListenerId addPtrListener(PtrListener listener) {
        return _listeners.add([listener = std::move(listener)](const StatePtr* previous, const StatePtr& next) {
            listener(previous ? *previous : StatePtr(), next);
        });
    }
    void removeListener(ListenerId id) { _listeners.remove(id); }

    // Ends the holder; later assignments are ignored. Holders that own
    // timers or subscriptions override it and call the base.
    virtual void dispose() {
        _mounted = false;
        _listeners.clear();
    }

protected:
    void setState(S next) { setStatePtr(std::make_shared<const S>(std::move(next))); }

    void setStatePtr(StatePtr next) {
        if (!_mounted || !next || next == _state) return;
        StatePtr previous = std::exchange(_state, next);
        // Every listener was told; the first failure goes to whoever assigned.
        if (auto error = _listeners.publish(std::move(previous), std::move(next))) std::rethrow_exception(error);
    }

private:
    StatePtr _state;
    detail::ListenerList<StatePtr> _listeners;
    bool _mounted = true;
};

}  // namespace tovra
