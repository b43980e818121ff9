/*
 * Ties a state holder's life to a provider element. Building the element makes the holder,
 * subscribes to it and stores its first state; later states are forwarded into the element's
 * value, which is what watchers see. Dropping the value unsubscribes and disposes the holder, and
 * the next build makes a new one.
 */
#pragma once

#include "presentation/providers/provider_container.h"

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace tovra {

// A state-holder provider: keeps a holder N (a StateNotifier) and its state.
// Watching or listening gives the state; notifier() gives the holder.
template <typename N>
class NotifierProvider : public ProviderBase {
public:
    using State = typename N::State;
    using Value = std::shared_ptr<const State>;
    using Exposed = State;
    using BuildResult = std::shared_ptr<N>;
    using Build = std::function<std::shared_ptr<N>(Ref&)>;

    class Element final : public detail::ValueElement<Value> {
    public:
        Element(ProviderContainer& container, const ProviderBase& origin, Build build)
            : detail::ValueElement<Value>(container, origin), m_build(std::move(build)) {}

        N& notifier() {
            this->ensureBuilt();
            return *m_notifier;
        }

    protected:
        void buildValue(Ref& ref) override {
            auto notifier = m_build(ref);
            // Thrown before m_notifier is set, so a failed build leaves no holder behind.
            if (!notifier) throw std::logic_error("provider " + this->origin().logName() + " built no holder");
            m_notifier = std::move(notifier);
            m_forward = m_notifier->addPtrListener(
                [this](const Value&, const Value& next) { this->setValue(next); });
            this->storeValue(m_notifier->statePtr());
        }
        void dropValue() override {
            this->clearValue();
            // The member is emptied first, so a repeated drop finds nothing to dispose. The
            // listener, which captures this element, is removed before the holder's dispose can
            // run.
            if (auto notifier = std::exchange(m_notifier, nullptr)) {
                notifier->removeListener(m_forward);
                notifier->dispose();
            }
        }

    private:
        Build m_build;
        std::shared_ptr<N> m_notifier;
        typename N::ListenerId m_forward = 0;
    };

    NotifierProvider(std::string name, Build build, bool autoDispose = false)
        : ProviderBase(std::move(name), autoDispose), m_build(std::move(build)) {}

    static const State& expose(const Value& value) { return *value; }

    std::unique_ptr<detail::ProviderElementBase> createElement(ProviderContainer& container,
                                                               const ProviderBase& origin) const override {
        // Under an override the build function is the replacement's, while origin stays the
        // provider that was asked for.
        return std::make_unique<Element>(container, origin, m_build);
    }

    ProviderOverride overrideWith(Build build) const {
        return {this, std::make_shared<NotifierProvider>(name(), std::move(build), autoDispose())};
    }

private:
    Build m_build;
};

template <typename N>
N& ProviderContainer::notifier(const NotifierProvider<N>& provider) {
    auto& element = this->element(provider);
    N& holder = element.notifier();
    // Reading the holder does not count as watching. Without watchers the check is queued for the
    // event loop, so the reference serves the current work but should not be kept across a
    // suspension.
    if (provider.autoDispose() && !element.hasWatchers()) scheduleDisposeCheck(element);
    return holder;
}

}  // namespace tovra
