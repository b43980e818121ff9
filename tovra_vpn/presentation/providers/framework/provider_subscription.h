/*
 * Ties a listener's registration to a movable handle: closing, destroying or assigning over the
 * handle removes the listener. The container's token tells whether the element pointer may still
 * be followed, as elements die with their container.
 */
#pragma once

#include "async/lifetime.h"
#include "tovra_vpn/presentation/providers/framework/provider_element.h"

#include <memory>

namespace tovra {

// A listener on a provider, registered until this is closed or destroyed.
// While it is open the provider counts as watched (auto-dispose keeps it).
class ProviderSubscription {
public:
    ProviderSubscription() = default;
    ProviderSubscription(Lifetime::Token container, detail::ProviderElementBase* element, detail::ListenerId id)
        : _alive(std::move(container)), _element(element), _id(id) {}
    ~ProviderSubscription() { close(); }
    // The member defaults are set first, so the close() inside the assignment finds no element and
    // does nothing.
    ProviderSubscription(ProviderSubscription&& other) noexcept { *this = std::move(other); }
    ProviderSubscription& operator=(ProviderSubscription&& other) noexcept {
        if (this != &other) {
            close();
            _alive = std::move(other._alive);
            _element = std::exchange(other._element, nullptr);
            _id = other._id;
        }
        return *this;
    }
    ProviderSubscription(const ProviderSubscription&) = delete;
    ProviderSubscription& operator=(const ProviderSubscription&) = delete;

    bool isOpen() const { return _element && _alive; }
    void close() {
        // Cleared first, so a second close() does nothing. Removing the last watcher can drop an
        // auto-dispose value within this call.
        auto* element = std::exchange(_element, nullptr);
        if (element && _alive) element->removeListener(_id);
    }

private:
    Lifetime::Token _alive;
    detail::ProviderElementBase* _element = nullptr;
    detail::ListenerId _id = 0;
};

}  // namespace tovra
