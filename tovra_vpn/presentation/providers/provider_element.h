#pragma once

#include "presentation/providers/listener_list.h"
#include "presentation/providers/provider_base.h"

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

    const ProviderBase& origin() const { return m_origin; }
    ProviderContainer& container() { return m_container; }
    bool isBuilt() const { return m_built; }
    bool isBuilding() const { return m_building; }
    // Listeners and dependent providers.
    bool hasWatchers() const { return m_listenerCount > 0 || !m_dependents.empty(); }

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
    void addOnDispose(std::function<void()> callback);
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
    void listenerAdded() { ++m_listenerCount; }
    void listenerRemoved();

private:
    void tearDown();
    void removeDependent(ProviderElementBase* dependent);

    ProviderContainer& m_container;
    const ProviderBase& m_origin;
    std::unique_ptr<Ref> m_ref;
    std::vector<ProviderElementBase*> m_dependencies;
    std::vector<ProviderElementBase*> m_dependents;
    std::vector<std::pair<ProviderElementBase*, ListenerId>> m_ownedListeners;
    std::vector<std::function<void()>> m_onDispose;
    int m_listenerCount = 0;
    bool m_built = false;
    bool m_dirty = false;
    bool m_building = false;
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
        return *m_value;
    }

    ListenerId addListener(Listener listener, bool fireImmediately) {
        ensureBuilt();
        const ListenerId id = m_listeners.add(std::move(listener));
        listenerAdded();
        if (fireImmediately) {
            const V current = *m_value;
            try {
                m_listeners.callOnce(id, current);
            } catch (...) {
                // The caller never gets a handle to remove it with.
                removeListener(id);
                throw;
            }
        }
        return id;
    }

    void removeListener(ListenerId id) override {
        if (m_listeners.remove(id)) listenerRemoved();
    }

protected:
    // The value changed outside a build (a holder's new state, a settled future).
    void setValue(V next) {
        if (!m_value || isBuilding()) {
            m_value = std::move(next);
            return;
        }
        V previous = std::exchange(*m_value, std::move(next));
        if (!valueChanged(previous, *m_value)) return;
        announce(std::move(previous), *m_value);
    }

    void storeValue(V value) { m_value = std::move(value); }
    void clearValue() { m_value.reset(); }

    void rebuild() override {
        std::optional<V> previous = std::move(m_value);
        m_value.reset();
        runBuild();
        if (previous && m_value && valueChanged(*previous, *m_value)) announce(std::move(*previous), *m_value);
    }

private:
    // Tells the listeners, then the dependents, then reports the first
    // failure: a broken listener must not leave dependents on the old value.
    // A change made while the listeners are told is delivered by the round
    // under way, which then updates the dependents once.
    void announce(V previous, V next) {
        const bool nested = m_listeners.delivering();
        std::exception_ptr firstError = m_listeners.publish(std::move(previous), std::move(next));
        if (nested) return;
        try {
            propagateChange();
        } catch (...) {
            if (!firstError) firstError = std::current_exception();
        }
        if (firstError) std::rethrow_exception(firstError);
    }

    std::optional<V> m_value;
    ListenerList<V> m_listeners;
};

}  // namespace detail
}  // namespace tovra
