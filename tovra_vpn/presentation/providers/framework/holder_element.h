#pragma once

#include "tovra_vpn/presentation/providers/framework/provider_container.h"

#include <functional>
#include <memory>
#include <stdexcept>
#include <utility>

namespace tovra::detail {

// The element of a provider that keeps a state holder N (a StateNotifier or
// an AsyncNotifier): it makes the holder, forwards the holder's state as its
// own value and disposes of the holder when it lets it go. When a build runs
// and when the holder goes are the provider's to say.
template <typename N>
class HolderElement : public ValueElement<std::shared_ptr<const typename N::State>> {
public:
    using Value = std::shared_ptr<const typename N::State>;
    using Build = std::function<std::shared_ptr<N>(Ref&)>;

    HolderElement(ProviderContainer& container, const ProviderBase& origin, Build build)
        : ValueElement<Value>(container, origin), _build(std::move(build)) {}

    N& notifier() { return *sharedNotifier(); }
    std::shared_ptr<N> sharedNotifier() {
        this->ensureBuilt();
        return _notifier;
    }

protected:
    bool hasHolder() const { return _notifier != nullptr; }
    N& holder() { return *_notifier; }

    // Makes the holder and forwards every state it takes from now on.
    N& makeHolder(Ref& ref) {
        auto notifier = _build(ref);
        if (!notifier) throw std::logic_error("provider " + this->origin().logName() + " built no holder");
        _notifier = std::move(notifier);
        _forward = _notifier->addPtrListener([this](const Value&, const Value& next) { this->setValue(next); });
        return *_notifier;
    }
    void releaseHolder() {
        if (auto notifier = std::exchange(_notifier, nullptr)) {
            notifier->removeListener(_forward);
            notifier->dispose();
        }
    }

private:
    Build _build;
    std::shared_ptr<N> _notifier;
    typename N::ListenerId _forward = 0;
};

}  // namespace tovra::detail
