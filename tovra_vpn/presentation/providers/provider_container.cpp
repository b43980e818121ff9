/*
 * Maps each provider's address to one element, made on first lookup by the provider itself or by
 * its override. Unwatched elements are disposed either when the outermost batch ends or from a
 * zero timer after a plain read.
 */
#include "presentation/providers/provider_container.h"

#include <QTimer>

#include <algorithm>

namespace tovra {

ProviderContainer::ProviderContainer(std::vector<ProviderOverride> overrides) {
    // Entries lacking a target or replacement are ignored; of two for the same target, the later
    // wins.
    for (auto& entry : overrides)
        if (entry.target && entry.replacement) m_overrides[entry.target] = std::move(entry.replacement);
}

ProviderContainer::~ProviderContainer() {
    m_lifetime.end();
    // Later providers may depend on earlier ones: drop them first.
    ++m_batchDepth;
    for (auto it = m_creationOrder.rbegin(); it != m_creationOrder.rend(); ++it) (*it)->dispose();
    m_pendingChecks.clear();
}

detail::ProviderElementBase& ProviderContainer::elementFor(const ProviderBase& provider) {
    auto found = m_elements.find(&provider);
    if (found != m_elements.end()) return *found->second;
    const auto replacement = m_overrides.find(&provider);
    const ProviderBase& maker = replacement != m_overrides.end() ? *replacement->second : provider;
    auto element = maker.createElement(*this, provider);
    auto* raw = element.get();
    m_elements.emplace(&provider, std::move(element));
    m_creationOrder.push_back(raw);
    return *raw;
}

void ProviderContainer::invalidate(const ProviderBase& provider) {
    const auto found = m_elements.find(&provider);
    if (found != m_elements.end()) found->second->invalidate();
}

// Looks without creating: an element that was made but holds no built value counts as absent.
bool ProviderContainer::exists(const ProviderBase& provider) const {
    const auto found = m_elements.find(&provider);
    return found != m_elements.end() && found->second->isBuilt();
}

void ProviderContainer::endBatch() {
    // With two nested batches the inner end leaves the depth at 1 and returns; the outer one
    // reaches 0 and drains the checks.
    if (--m_batchDepth > 0 || !m_lifetime.alive()) return;
    while (!m_pendingChecks.empty()) {
        auto* element = m_pendingChecks.back();
        m_pendingChecks.pop_back();
        element->disposeIfUnwatched();
    }
}

void ProviderContainer::scheduleDisposeCheck(detail::ProviderElementBase& element) {
    // A plain read does not watch: the value goes once the current work is done.
    QTimer::singleShot(0, &m_context, [&element] { element.disposeIfUnwatched(); });
}

}  // namespace tovra
