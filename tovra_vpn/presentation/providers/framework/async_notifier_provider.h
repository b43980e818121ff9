#pragma once

#include "tovra_vpn/presentation/providers/framework/async_notifier.h"
#include "tovra_vpn/presentation/providers/framework/holder_element.h"
#include "tovra_vpn/presentation/providers/framework/provider_container.h"

#include <functional>
#include <memory>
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

    // The holder is made once and kept across rebuilds; each build runs on it.
    class Element final : public detail::HolderElement<N> {
    public:
        using detail::HolderElement<N>::HolderElement;
        ~Element() override { this->releaseHolder(); }

    protected:
        void buildValue(Ref& ref) override {
            if (!this->hasHolder()) this->makeHolder(ref);
            this->holder()._startBuild(ref, this->origin().logName());
            this->storeValue(this->holder().statePtr());
        }
        void dropValue() override {
            this->clearValue();
            if (!_rebuilding && this->origin().autoDispose()) this->releaseHolder();
        }
        void rebuild() override {
            _rebuilding = true;
            try {
                detail::HolderElement<N>::rebuild();
            } catch (...) {
                _rebuilding = false;
                throw;
            }
            _rebuilding = false;
        }

    private:
        bool _rebuilding = false;
    };

    AsyncNotifierProvider(std::string name, Build create, bool autoDispose = false)
        : ProviderBase(std::move(name), autoDispose), _create(std::move(create)) {}

    static const State& expose(const Value& value) { return *value; }

    std::unique_ptr<detail::ProviderElementBase> createElement(ProviderContainer& container,
                                                               const ProviderBase& origin) const override {
        return std::make_unique<Element>(container, origin, _create);
    }

    ProviderOverride overrideWith(Build create) const {
        return {this, std::make_shared<AsyncNotifierProvider>(name(), std::move(create), autoDispose())};
    }

private:
    Build _create;
};

template <typename N>
N& ProviderContainer::notifier(const AsyncNotifierProvider<N>& provider) {
    auto& element = this->element(provider);
    N& holder = element.notifier();
    if (provider.autoDispose() && !element.hasWatchers()) scheduleDisposeCheck(element);
    return holder;
}

}  // namespace tovra
