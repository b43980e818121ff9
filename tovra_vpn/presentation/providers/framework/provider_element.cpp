/*
 * Runs the build, rebuild and disposal of one provider's value and keeps the links between
 * elements. Reads go through ensureBuilt(), and a build records what it watches through its Ref;
 * tearDown() undoes those links before a rebuild, on disposal and after a failed build. A changed
 * value travels the other way: propagateChange() marks the dependents dirty and rebuilds the
 * watched ones.
 */
#include "tovra_vpn/presentation/providers/framework/provider_element.h"

#include "tovra_vpn/presentation/providers/framework/provider_container.h"

#include <algorithm>
#include <stdexcept>

namespace tovra::detail {

ProviderElementBase::ProviderElementBase(ProviderContainer& container, const ProviderBase& origin)
    : _container(container), _origin(origin), _ref(std::make_unique<Ref>(container, *this)) {}

// Defined here because the header only forward-declares Ref, and unique_ptr needs the full type to
// delete it.
ProviderElementBase::~ProviderElementBase() = default;

void ProviderElementBase::ensureBuilt() {
    if (_built && !_dirty) return;
    // If A's build watches B and B's build watches A, the second request for A ends here instead
    // of recursing without end.
    if (_building) throw std::logic_error("provider " + _origin.logName() + " depends on itself");
    if (!_built) {
        runBuild();
        return;
    }
    rebuild();
}

void ProviderElementBase::runBuild() {
    ProviderContainer::Batch batch(_container);
    if (_built) tearDown();
    _building = true;
    _dirty = false;
    try {
        buildValue(*_ref);
    } catch (...) {
        _building = false;
        // Whatever the failed build watched is released again.
        tearDown();
        throw;
    }
    _building = false;
    _built = true;
}

void ProviderElementBase::tearDown() {
    for (auto& [target, id] : std::exchange(_ownedListeners, {})) target->removeListener(id);
    for (auto* dependency : std::exchange(_dependencies, {})) dependency->removeDependent(this);
    dropValue();
    _built = false;
}

void ProviderElementBase::invalidate() {
    if (!_built) return;
    if (hasWatchers()) {
        _dirty = true;
        ensureBuilt();
    } else {
        dispose();
    }
}

void ProviderElementBase::dispose() {
    if (!_built) return;
    ProviderContainer::Batch batch(_container);
    tearDown();
    _dirty = false;
}

void ProviderElementBase::disposeIfUnwatched() {
    if (_container.inBatch()) {
        _container.queueDisposeCheck(*this);
        return;
    }
    if (_origin.autoDispose() && _built && !_building && !hasWatchers()) dispose();
}

void ProviderElementBase::addDependency(ProviderElementBase& dependency) {
    if (std::find(_dependencies.begin(), _dependencies.end(), &dependency) != _dependencies.end()) return;
    _dependencies.push_back(&dependency);
    dependency._dependents.push_back(this);
}

void ProviderElementBase::ownListener(ProviderElementBase& target, ListenerId id) {
    _ownedListeners.emplace_back(&target, id);
}

void ProviderElementBase::removeDependent(ProviderElementBase* dependent) {
    std::erase(_dependents, dependent);
    disposeIfUnwatched();
}

void ProviderElementBase::listenerRemoved() {
    --_listenerCount;
    disposeIfUnwatched();
}

void ProviderElementBase::propagateChange() {
    // A copy, because a rebuilding dependent removes itself from _dependents and may add itself
    // again.
    const auto dependents = _dependents;
    // All are marked before one is rebuilt: if C and B depend on this and C also watches B, C's
    // rebuild finds B dirty and refreshes it, and the loop then skips B.
    for (auto* dependent : dependents) dependent->_dirty = true;
    std::exception_ptr firstError;
    for (auto* dependent : dependents) {
        // Unwatched dependents build again when next read.
        if (!dependent->_dirty || !dependent->hasWatchers()) continue;
        try {
            dependent->ensureBuilt();
        } catch (...) {
            if (!firstError) firstError = std::current_exception();
        }
    }
    if (firstError) std::rethrow_exception(firstError);
}

}  // namespace tovra::detail
