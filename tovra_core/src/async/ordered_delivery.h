#pragma once

#include "async/lifetime.h"

#include <deque>
#include <utility>

namespace tovra {

// The re-entrancy rule of everything that notifies listeners: a change
// published while a round of delivery runs (a listener reacting) waits until
// that round has told everyone, so every listener hears every change in the
// order it happened. The round stops at once when a listener deleted the
// owner (and with it this object).
template <typename Change>
class OrderedDelivery {
public:
    OrderedDelivery() = default;
    OrderedDelivery(const OrderedDelivery&) = delete;
    OrderedDelivery& operator=(const OrderedDelivery&) = delete;

    // Queues `change`; unless a round runs (which then delivers it), hands
    // every queued change to `deliver` in order. A throwing `deliver` ends the
    // round and reaches the caller; what is still queued goes with the next one.
    template <typename Deliver>
    void publish(Change change, Deliver&& deliver) {
        _pending.push_back(std::move(change));
        if (_delivering) return;
        const auto alive = _lifetime.token();
        _delivering = true;
        struct RoundEnd {
            OrderedDelivery& self;
            const Lifetime::Token& alive;
            ~RoundEnd() {
                if (alive) self._delivering = false;
            }
        } roundEnd{*this, alive};
        while (!_pending.empty()) {
            const Change next = std::move(_pending.front());
            _pending.pop_front();
            deliver(next);
            if (!alive) return;
        }
    }

    bool delivering() const { return _delivering; }
    // Drops what waits for delivery.
    void clear() { _pending.clear(); }

private:
    std::deque<Change> _pending;
    bool _delivering = false;
    Lifetime _lifetime;
};

}  // namespace tovra
