#pragma once

#include "presentation/providers/provider_base.h"
#include "presentation/providers/provider_element.h"
#include "presentation/providers/provider_override.h"
#include "presentation/providers/provider_subscription.h"

#include <QObject>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

namespace tovra {

template <typename N>
class NotifierProvider;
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
        return ProviderSubscription(m_lifetime.token(), &element, id);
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
    Lifetime::Token lifetime() const { return m_lifetime.token(); }

    // Disposal checks wait while providers build, so a rebuild that watches
    // the same auto-dispose provider again keeps its value.
    class Batch {
    public:
        explicit Batch(ProviderContainer& container) : m_container(container) { ++m_container.m_batchDepth; }
        ~Batch() { m_container.endBatch(); }
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

    private:
        ProviderContainer& m_container;
    };
    bool inBatch() const { return m_batchDepth > 0; }
    void queueDisposeCheck(detail::ProviderElementBase& element) { m_pendingChecks.push_back(&element); }

private:
    void endBatch();
    void scheduleDisposeCheck(detail::ProviderElementBase& element);

    std::unordered_map<const ProviderBase*, std::shared_ptr<const ProviderBase>> m_overrides;
    std::unordered_map<const ProviderBase*, std::unique_ptr<detail::ProviderElementBase>> m_elements;
    std::vector<detail::ProviderElementBase*> m_creationOrder;
    std::vector<detail::ProviderElementBase*> m_pendingChecks;
    int m_batchDepth = 0;
    Lifetime m_lifetime;
    // Context of deferred checks: they die with the container.
    QObject m_context;
};

// What a provider's build function gets: the container, plus dependencies
// that make the value build again when a watched provider changes.
class Ref {
public:
    Ref(ProviderContainer& container, detail::ProviderElementBase& self) : m_container(container), m_self(self) {}

    // The value plus a dependency; a copy, as with read().
    template <typename P>
    typename P::Exposed watch(const P& provider) {
        auto& element = m_container.element(provider);
        typename P::Exposed value = P::expose(element.value());
        m_self.addDependency(element);
        return value;
    }
    template <typename P>
    typename P::Exposed read(const P& provider) {
        return m_container.read(provider);
    }
    template <typename N>
    N& notifier(const NotifierProvider<N>& provider) {
        return m_container.notifier(provider);
    }
    template <typename T>
    QCoro::Task<T> future(const FutureProvider<T>& provider) {
        return m_container.future(provider);
    }
    // A listener that lives until this value is rebuilt or dropped.
    template <typename P>
    void listen(const P& provider, ProviderListener<P> listener, bool fireImmediately = false) {
        auto& element = m_container.element(provider);
        const auto id = element.addListener(ProviderContainer::wrap<P>(std::move(listener)), fireImmediately);
        m_self.ownListener(element, id);
    }
    void onDispose(std::function<void()> callback) { m_self.addOnDispose(std::move(callback)); }
    void invalidateSelf() { m_self.invalidate(); }
    ProviderContainer& container() { return m_container; }

private:
    ProviderContainer& m_container;
    detail::ProviderElementBase& m_self;
};

}  // namespace tovra
