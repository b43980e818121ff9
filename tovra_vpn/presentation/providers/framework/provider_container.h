#pragma once

#include "tovra_vpn/presentation/providers/framework/provider_base.h"
#include "tovra_vpn/presentation/providers/framework/provider_element.h"
#include "tovra_vpn/presentation/providers/framework/provider_override.h"
#include "tovra_vpn/presentation/providers/framework/provider_subscription.h"

#include <QObject>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

namespace tovra {

template <typename N>
class NotifierProvider;
template <typename N>
class AsyncNotifierProvider;
template <typename T>
class FutureProvider;

// Listener of a provider's watched value: (previous or null, next).
template <typename P>
using ProviderListener = std::function<void(const typename P::Exposed* previous, const typename P::Exposed& next)>;

// The one state container of the process: builds each provider's value on
// first use and keeps it; overrides replace how chosen providers are built.
// Everything runs on the one event loop.
class ProviderContainer {
public:
    explicit ProviderContainer(std::vector<ProviderOverride> overrides = {});
    ~ProviderContainer();
    ProviderContainer(const ProviderContainer&) = delete;
    ProviderContainer& operator=(const ProviderContainer&) = delete;

    // The current value, built when missing; no dependency arises. A copy,
    // so that a caller may keep it across a wait and the next change.
    template <typename P>
    typename P::Exposed read(const P& provider) {
        auto& element = this->element(provider);
        typename P::Exposed value = P::expose(element.value());
        if (provider.autoDispose() && !element.hasWatchers()) scheduleDisposeCheck(element);
        return value;
    }

    // The holder object of a state-holder provider.
    template <typename N>
    N& notifier(const NotifierProvider<N>& provider);
    template <typename N>
    N& notifier(const AsyncNotifierProvider<N>& provider);
    // The holder itself, for a user that keeps it beyond the call.
    template <typename N>
    std::shared_ptr<N> sharedNotifier(const NotifierProvider<N>& provider);

    // The asynchronous result of a future provider.
    template <typename T>
    QCoro::Task<T> future(const FutureProvider<T>& provider);

    // Tells `listener` of every change; with `fireImmediately` once at once
    // without a previous value. A listener added later does not fire for the
    // current value.
    template <typename P>
    [[nodiscard]] ProviderSubscription listen(const P& provider, ProviderListener<P> listener,
                                              bool fireImmediately = false) {
        auto& element = this->element(provider);
        const auto id = element.addListener(wrap<P>(std::move(listener)), fireImmediately);
        return ProviderSubscription(_lifetime.token(), &element, id);
    }

    // Drops the value; the next read builds it again (at once when watched).
    void invalidate(const ProviderBase& provider);
    // Whether the provider currently has a value.
    bool exists(const ProviderBase& provider) const;

    // Internals shared with Ref and the provider kinds.
    template <typename P>
    typename P::Element& element(const P& provider) {
        return static_cast<typename P::Element&>(elementFor(provider));
    }
    template <typename P>
    static auto wrap(ProviderListener<P> listener) {
        using Value = typename P::Value;
        return [listener = std::move(listener)](const Value* previous, const Value& next) {
            listener(previous ? &P::expose(*previous) : nullptr, P::expose(next));
        };
    }
    detail::ProviderElementBase& elementFor(const ProviderBase& provider);
    Lifetime::Token lifetime() const { return _lifetime.token(); }

    // Disposal checks wait while providers build, so a rebuild that watches
    // the same auto-dispose provider again keeps its value.
    class Batch {
    public:
        explicit Batch(ProviderContainer& container) : _container(container) { ++_container._batchDepth; }
        ~Batch() { _container.endBatch(); }
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

    private:
        ProviderContainer& _container;
    };
    bool inBatch() const { return _batchDepth > 0; }
    void queueDisposeCheck(detail::ProviderElementBase& element) { _pendingChecks.push_back(&element); }

private:
    void endBatch();
    void scheduleDisposeCheck(detail::ProviderElementBase& element);

    std::unordered_map<const ProviderBase*, std::shared_ptr<const ProviderBase>> _overrides;
    std::unordered_map<const ProviderBase*, std::unique_ptr<detail::ProviderElementBase>> _elements;
    std::vector<detail::ProviderElementBase*> _creationOrder;
    std::vector<detail::ProviderElementBase*> _pendingChecks;
    int _batchDepth = 0;
    Lifetime _lifetime;
    // Context of deferred checks: they die with the container.
    QObject _context;
};

// What a provider's build function gets: the container, plus dependencies
// that make the value build again when a watched provider changes.
class Ref {
public:
    Ref(ProviderContainer& container, detail::ProviderElementBase& self) : _container(container), _self(self) {}

    // The value plus a dependency; a copy, as with read().
    template <typename P>
    typename P::Exposed watch(const P& provider) {
        auto& element = _container.element(provider);
        typename P::Exposed value = P::expose(element.value());
        _self.addDependency(element);
        return value;
    }
    template <typename P>
    typename P::Exposed read(const P& provider) {
        return _container.read(provider);
    }
    template <typename N>
    N& notifier(const NotifierProvider<N>& provider) {
        return _container.notifier(provider);
    }
    template <typename N>
    N& notifier(const AsyncNotifierProvider<N>& provider) {
        return _container.notifier(provider);
    }
    template <typename T>
    QCoro::Task<T> future(const FutureProvider<T>& provider) {
        return _container.future(provider);
    }
    // A listener that lives until this value is rebuilt or dropped.
    template <typename P>
    void listen(const P& provider, ProviderListener<P> listener, bool fireImmediately = false) {
        auto& element = _container.element(provider);
        const auto id = element.addListener(ProviderContainer::wrap<P>(std::move(listener)), fireImmediately);
        _self.ownListener(element, id);
    }
    ProviderContainer& container() { return _container; }

private:
    ProviderContainer& _container;
    detail::ProviderElementBase& _self;
};

}  // namespace tovra
