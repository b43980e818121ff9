#pragma once

#include "tovra_vpn/presentation/providers/framework/listener_list.h"
#include "tovra_vpn/presentation/providers/framework/provider_base.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace tovra {

class Ref;

namespace detail {

// The container's record of one provider: its value, what it watches, who
// watches it. Elements live as long as their container.
class ProviderElementBase {
public:
    ProviderElementBase(ProviderContainer& container, const ProviderBase& origin);
    virtual ~ProviderElementBase();
    ProviderElementBase(const ProviderElementBase&) = delete;
    ProviderElementBase& operator=(const ProviderElementBase&) = delete;

    const ProviderBase& origin() const { return _origin; }
    ProviderContainer& container() { return _container; }
    bool isBuilt() const { return _built; }
    bool isBuilding() const { return _building; }
    // Listeners and dependent providers.
    bool hasWatchers() const { return _listenerCount > 0 || !_dependents.empty(); }

    // Builds when there is no value yet or a watched provider changed.
    void ensureBuilt();
    // Drops the value; when something watches it, builds it again at once.
    void invalidate();
    // Drops the value (runs the dispose callbacks, releases what it watched).
    void dispose();
    // Drops an auto-dispose value that nothing watches.
    void disposeIfUnwatched();

    // Called by Ref while this element builds.
    void addDependency(ProviderElementBase& dependency);
    void ownListener(ProviderElementBase& target, ListenerId id);

    virtual void removeListener(ListenerId id) = 0;

protected:
    // Kind-specific: build the new value into the element (without notifying).
    virtual void buildValue(Ref& ref) = 0;
    // Kind-specific: forget the value, release its resources.
    virtual void dropValue() = 0;
    // Rebuilds in place and reports the change; kinds keep the previous value.
    virtual void rebuild() = 0;

    void runBuild();
    // The value was replaced: dependents must build again; watched ones do now.
    void propagateChange();
    void listenerAdded() { ++_listenerCount; }
    void listenerRemoved();

private:
    void tearDown();
    void removeDependent(ProviderElementBase* dependent);

    ProviderContainer& _container;
    const ProviderBase& _origin;
    std::unique_ptr<Ref> _ref;
    std::vector<ProviderElementBase*> _dependencies;
    std::vector<ProviderElementBase*> _dependents;
    std::vector<std::pair<ProviderElementBase*, ListenerId>> _ownedListeners;
    int _listenerCount = 0;
    bool _built = false;
    bool _dirty = false;
    bool _building = false;
};

template <typename V>
bool valueChanged(const V& previous, const V& next) {
    if constexpr (std::equality_comparable<V>) {
        return !(previous == next);
    } else {
        return true;
    }
}

// An element whose watched value has type V, with listeners of (previous, next).
template <typename V>
class ValueElement : public ProviderElementBase {
public:
    using Listener = typename ListenerList<V>::Listener;
    using ProviderElementBase::ProviderElementBase;

    const V& value() {
        ensureBuilt();
        return *_value;
    }

    ListenerId addListener(Listener listener, bool fireImmediately) {
        ensureBuilt();
        const ListenerId id = _listeners.add(std::move(listener));
        listenerAdded();
        if (fireImmediately) {
            const V current = *_value;
            try {
                _listeners.callOnce(id, current);
            } catch (...) {
                // The caller never gets a handle to remove it with.
                removeListener(id);
                throw;
            }
        }
        return id;
    }

    void removeListener(ListenerId id) override {
        if (_listeners.remove(id)) listenerRemoved();
    }

protected:
    // The value changed outside a build (a holder's new state, a settled future).
    void setValue(V next) {
        if (!_value || isBuilding()) {
            _value = std::move(next);
            return;
        }
        V previous = std::exchange(*_value, std::move(next));
        if (!valueChanged(previous, *_value)) return;
        announce(std::move(previous), *_value);
    }

    void storeValue(V value) { _value = std::move(value); }
    void clearValue() { _value.reset(); }

    void rebuild() override {
        std::optional<V> previous = std::move(_value);
        _value.reset();
        runBuild();
        if (previous && _value && valueChanged(*previous, *_value)) announce(std::move(*previous), *_value);
    }

private:
    // Tells the listeners, then the dependents, then reports the first
    // failure: a broken listener must not leave dependents on the old value.
    // A change made while the listeners are told is delivered by the round
    // under way, which then updates the dependents once.
    void announce(V previous, V next) {
        const bool nested = _listeners.delivering();
        std::exception_ptr firstError = _listeners.publish(std::move(previous), std::move(next));
        if (nested) return;
        try {
            propagateChange();
        } catch (...) {
            if (!firstError) firstError = std::current_exception();
        }
        if (firstError) std::rethrow_exception(firstError);
    }

    std::optional<V> _value;
    ListenerList<V> _listeners;
};

}  // namespace detail
}  // namespace tovra
