/*
 * Builds, drops and rebuilds a provider's value and keeps the links between elements matched on
 * both sides. A read goes through ensureBuilt() to runBuild(), where the build function records
 * dependencies by way of its Ref. A change travels the other way: propagateChange() marks the
 * direct dependents dirty and rebuilds the watched ones. Losing a watcher leads to
 * disposeIfUnwatched(), which is put off while a Batch is open.
 */
#include "presentation/providers/provider_element.h"

#include "presentation/providers/provider_container.h"

#include <algorithm>
#include <stdexcept>

namespace tovra::detail {

ProviderElementBase::ProviderElementBase(ProviderContainer& container, const ProviderBase& origin)
    : m_container(container), m_origin(origin), m_ref(std::make_unique<Ref>(container, *this)) {}

ProviderElementBase::~ProviderElementBase() = default;

void ProviderElementBase::ensureBuilt() {
    if (m_built && !m_dirty) return;
    // A build runs with m_built false, so a provider that reads itself, directly or through
    // others, gets past the check above and throws here instead of recursing without end.
    if (m_building) throw std::logic_error("provider " + m_origin.logName() + " depends on itself");
    if (!m_built) {
        runBuild();
        return;
    }
    rebuild();
}

void ProviderElementBase::runBuild() {
    ProviderContainer::Batch batch(m_container);
    if (m_built) tearDown();
    m_building = true;
    // Cleared before the build, so a change reported while it runs can mark the value stale again.
    m_dirty = false;
    try {
        buildValue(*m_ref);
    } catch (...) {
        m_building = false;
        // Whatever the failed build watched is released again.
        tearDown();
        throw;
    }
    m_building = false;
    m_built = true;
}

void ProviderElementBase::tearDown() {
    // The lists are swapped out before the loops, so a callback that registers another one does
    // not disturb the iteration. Callbacks run first, while the value and its dependencies are
    // still in place.
    auto callbacks = std::exchange(m_onDispose, {});
    for (auto& callback : callbacks) {
        try {
            callback();
        } catch (...) {
            // A failing clean-up must not keep the others from running.
        }
    }
    for (auto& [target, id] : std::exchange(m_ownedListeners, {})) target->removeListener(id);
    for (auto* dependency : std::exchange(m_dependencies, {})) dependency->removeDependent(this);
    dropValue();
    m_built = false;
}

void ProviderElementBase::invalidate() {
    if (!m_built) return;
    if (hasWatchers()) {
        m_dirty = true;
        ensureBuilt();
    } else {
        dispose();
    }
}

void ProviderElementBase::dispose() {
    if (!m_built) return;
    ProviderContainer::Batch batch(m_container);
    tearDown();
    m_dirty = false;
}

void ProviderElementBase::disposeIfUnwatched() {
    if (m_container.inBatch()) {
        m_container.queueDisposeCheck(*this);
        return;
    }
    if (m_origin.autoDispose() && m_built && !m_building && !hasWatchers()) dispose();
}

void ProviderElementBase::addDependency(ProviderElementBase& dependency) {
    // Watching the same provider twice in one build keeps a single link.
    if (std::find(m_dependencies.begin(), m_dependencies.end(), &dependency) != m_dependencies.end()) return;
    m_dependencies.push_back(&dependency);
    dependency.m_dependents.push_back(this);
}

void ProviderElementBase::addOnDispose(std::function<void()> callback) { m_onDispose.push_back(std::move(callback)); }

void ProviderElementBase::ownListener(ProviderElementBase& target, ListenerId id) {
    m_ownedListeners.emplace_back(&target, id);
}

void ProviderElementBase::removeDependent(ProviderElementBase* dependent) {
    std::erase(m_dependents, dependent);
    disposeIfUnwatched();
}

void ProviderElementBase::listenerRemoved() {
    --m_listenerCount;
    disposeIfUnwatched();
}

void ProviderElementBase::propagateChange() {
    // A copy, because a rebuilding dependent takes itself out of m_dependents and adds itself
    // again. All are marked before one is built: if C watches A and B, and B watches A, then C's
    // rebuild finds B dirty and gets its new value, and the loop later skips B.
    const auto dependents = m_dependents;
    for (auto* dependent : dependents) dependent->m_dirty = true;
    std::exception_ptr firstError;
    for (auto* dependent : dependents) {
        // Unwatched dependents build again when next read.
        if (!dependent->m_dirty || !dependent->hasWatchers()) continue;
        try {
            dependent->ensureBuilt();
        } catch (...) {
            if (!firstError) firstError = std::current_exception();
        }
    }
    if (firstError) std::rethrow_exception(firstError);
}

}  // namespace tovra::detail
