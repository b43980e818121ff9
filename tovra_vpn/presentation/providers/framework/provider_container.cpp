/*
 * Keeps one element per provider, found by the provider's address. Elements are made on first
 * lookup and stay until the container goes; dropping a value leaves its element in place. Disposal
 * checks asked for during a batch are queued and run when the outermost batch ends.
 */
#include "tovra_vpn/presentation/providers/framework/provider_container.h"

#include "async/next_turn.h"

#include <algorithm>

namespace tovra {

ProviderContainer::ProviderContainer(std::vector<ProviderOverride> overrides) {
    for (auto& entry : overrides)
        if (entry.target && entry.replacement) _overrides[entry.target] = std::move(entry.replacement);
}

ProviderContainer::~ProviderContainer() {
    // Ended first so that open subscriptions no longer reach for elements; the raised batch depth
    // below makes disposal checks queue up instead of running.
    _lifetime.end();
    // Later providers may depend on earlier ones: drop them first.
    ++_batchDepth;
    for (auto it = _creationOrder.rbegin(); it != _creationOrder.rend(); ++it) (*it)->dispose();
    _pendingChecks.clear();
}

detail::ProviderElementBase& ProviderContainer::elementFor(const ProviderBase& provider) {
    auto found = _elements.find(&provider);
    if (found != _elements.end()) return *found->second;
    const auto replacement = _overrides.find(&provider);
    const ProviderBase& maker = replacement != _overrides.end() ? *replacement->second : provider;
    // A replacement only makes the element: key and origin stay the requested provider, whose own
    // autoDispose() decides disposal.
    auto element = maker.createElement(*this, provider);
    auto* raw = element.get();
    _elements.emplace(&provider, std::move(element));
    _creationOrder.push_back(raw);
    return *raw;
}

void ProviderContainer::invalidate(const ProviderBase& provider) {
    const auto found = _elements.find(&provider);
    if (found != _elements.end()) found->second->invalidate();
}

bool ProviderContainer::exists(const ProviderBase& provider) const {
    const auto found = _elements.find(&provider);
    return found != _elements.end() && found->second->isBuilt();
}

void ProviderContainer::endBatch() {
    if (--_batchDepth > 0 || !_lifetime.alive()) return;
    while (!_pendingChecks.empty()) {
        auto* element = _pendingChecks.back();
        // Popped before the check, since disposing an element can queue those it watched and run
        // this loop again inside.
        _pendingChecks.pop_back();
        element->disposeIfUnwatched();
    }
}

void ProviderContainer::scheduleDisposeCheck(detail::ProviderElementBase& element) {
    // A plain read does not watch: the value goes once the current work is done.
    onNextTurn(&_context, [&element] { element.disposeIfUnwatched(); });
}

}  // namespace tovra
