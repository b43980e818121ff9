/*
 * Ties the life of a state holder to one build of its provider: building makes a holder and stores
 * its state, later states are forwarded by HolderElement, and dropping the value disposes of the
 * holder. A rebuild therefore starts from a new holder, and nothing the old one remembered carries
 * over.
 */
#pragma once

#include "tovra_vpn/presentation/providers/framework/holder_element.h"
#include "tovra_vpn/presentation/providers/framework/provider_container.h"

#include <functional>
#include <memory>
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

    // Each build makes a new holder; a drop disposes of it.
    class Element final : public detail::HolderElement<N> {
    public:
        using detail::HolderElement<N>::HolderElement;

    protected:
        // makeHolder() attaches the forwarding listener before the current state is read and
        // stored, so no state change falls between the two.
        void buildValue(Ref& ref) override { this->storeValue(this->makeHolder(ref).statePtr()); }
        void dropValue() override {
            this->clearValue();
            // Detaches the forwarding listener before disposing of the holder, so the element
            // hears nothing more from it.
            this->releaseHolder();
        }
    };

    NotifierProvider(std::string name, Build build, bool autoDispose = false)
        : ProviderBase(std::move(name), autoDispose), _build(std::move(build)) {}

    static const State& expose(const Value& value) { return *value; }

    std::unique_ptr<detail::ProviderElementBase> createElement(ProviderContainer& container,
                                                               const ProviderBase& origin) const override {
        return std::make_unique<Element>(container, origin, _build);
    }

    ProviderOverride overrideWith(Build build) const {
        // Pairs this provider's address with a replacement that keeps its name and auto-dispose
        // setting but builds differently.
        return {this, std::make_shared<NotifierProvider>(name(), std::move(build), autoDispose())};
    }

private:
    Build _build;
};

template <typename N>
N& ProviderContainer::notifier(const NotifierProvider<N>& provider) {
    // The shared pointer ends with this statement, so the reference is good only while the element
    // keeps the holder. Code that holds on to it longer needs sharedNotifier().
    return *sharedNotifier(provider);
}

template <typename N>
std::shared_ptr<N> ProviderContainer::sharedNotifier(const NotifierProvider<N>& provider) {
    auto& element = this->element(provider);
    std::shared_ptr<N> holder = element.sharedNotifier();
    // Asking for the holder doesn't count as watching, so an unwatched auto-dispose element gets a
    // check here; the returned pointer keeps the holder object in memory, though a drop still
    // disposes of it.
    if (provider.autoDispose() && !element.hasWatchers()) scheduleDisposeCheck(element);
    return holder;
}

}  // namespace tovra
