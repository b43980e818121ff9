/*
 * Ties a listener's registration to the life of a movable handle. The handle holds a plain element
 * pointer and a token of the container's lifetime, and uses the pointer only while the token is
 * alive, because elements die with their container.
 */
#pragma once

#include "async/lifetime.h"
#include "presentation/providers/provider_element.h"

#include <memory>

namespace tovra {

// A listener on a provider, registered until this is closed or destroyed.
// While it is open the provider counts as watched (auto-dispose keeps it).
class ProviderSubscription {
public:
    ProviderSubscription() = default;
    ProviderSubscription(Lifetime::Token container, detail::ProviderElementBase* element, detail::ListenerId id)
        : m_alive(std::move(container)), m_element(element), m_id(id) {}
    ~ProviderSubscription() { close(); }
    ProviderSubscription(ProviderSubscription&& other) noexcept { *this = std::move(other); }
    ProviderSubscription& operator=(ProviderSubscription&& other) noexcept {
        if (this != &other) {
            // The listener held so far is removed first; otherwise it would stay registered with
            // no handle left to close it.
            close();
            m_alive = std::move(other.m_alive);
            m_element = std::exchange(other.m_element, nullptr);
            m_id = other.m_id;
        }
        return *this;
    }
    ProviderSubscription(const ProviderSubscription&) = delete;
    ProviderSubscription& operator=(const ProviderSubscription&) = delete;

    bool isOpen() const { return m_element && m_alive; }
    void close() {
        // Cleared before the removal, so a second close(), even one made from a dispose callback,
        // does nothing.
        auto* element = std::exchange(m_element, nullptr);
        if (element && m_alive) element->removeListener(m_id);
    }

private:
    Lifetime::Token m_alive;
    detail::ProviderElementBase* m_element = nullptr;
    detail::ListenerId m_id = 0;
};

}  // namespace tovra
