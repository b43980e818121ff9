#pragma once

#include "presentation/providers/async_notifier.h"
#include "presentation/providers/provider_container.h"

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

namespace tovra {

// A provider of an asynchronous state holder N (an AsyncNotifier). Watching
// gives the holder's AsyncValue; notifier() gives the holder. Invalidating
// runs the build again on the same holder object, so what the holder
// remembers (a retry already made, say) lasts as long as its entry; only an
// auto-dispose provider that nothing watches lets its holder go.
template <typename N>
class AsyncNotifierProvider final : public ProviderBase {
public:
    using State = typename N::State;
    using Value = std::shared_ptr<const State>;
    using Exposed = State;
    using BuildResult = std::shared_ptr<N>;
    // Makes the holder; its build runs afterwards.
    using Build = std::function<std::shared_ptr<N>(Ref&)>;

    class Element final : public detail::ValueElement<Value> {
    public:
        Element(ProviderContainer& container, const ProviderBase& origin, Build create)
            : detail::ValueElement<Value>(container, origin), m_create(std::move(create)) {}
        ~Element() override { releaseHolder(); }

        N& notifier() {
            this->ensureBuilt();
            return *m_notifier;
        }

    protected:
        void buildValue(Ref& ref) override {
            if (!m_notifier) {
                auto notifier = m_create(ref);
                if (!notifier) throw std::logic_error("provider " + this->origin().logName() + " built no holder");
                m_notifier = std::move(notifier);
                m_forward = m_notifier->addPtrListener(
                    [this](const Value&, const Value& next) { this->setValue(next); });
            }
            m_notifier->_startBuild(ref, this->origin().logName());
            this->storeValue(m_notifier->statePtr());
        }
        void dropValue() override {
            this->clearValue();
            if (!m_rebuilding && this->origin().autoDispose()) releaseHolder();
        }
        void rebuild() override {
            m_rebuilding = true;
            try {
                detail::ValueElement<Value>::rebuild();
            } catch (...) {
                m_rebuilding = false;
                throw;
            }
            m_rebuilding = false;
        }

    private:
        void releaseHolder() {
            if (auto notifier = std::exchange(m_notifier, nullptr)) {
                notifier->removeListener(m_forward);
                notifier->dispose();
            }
        }

        Build m_create;
        std::shared_ptr<N> m_notifier;
        typename N::ListenerId m_forward = 0;
        bool m_rebuilding = false;
    };

    AsyncNotifierProvider(std::string name, Build create, bool autoDispose = false)
        : ProviderBase(std::move(name), autoDispose), m_create(std::move(create)) {}

    static const State& expose(const Value& value) { return *value; }

    std::unique_ptr<detail::ProviderElementBase> createElement(ProviderContainer& container,
                                                               const ProviderBase& origin) const override {
        return std::make_unique<Element>(container, origin, m_create);
    }

    ProviderOverride overrideWith(Build create) const {
        return {this, std::make_shared<AsyncNotifierProvider>(name(), std::move(create), autoDispose())};
    }

private:
    Build m_create;
};

template <typename N>
N& ProviderContainer::notifier(const AsyncNotifierProvider<N>& provider) {
    auto& element = this->element(provider);
    N& holder = element.notifier();
    if (provider.autoDispose() && !element.hasWatchers()) scheduleDisposeCheck(element);
    return holder;
}

}  // namespace tovra
