#pragma once

#include "tovra_vpn/presentation/providers/framework/notifier_provider.h"
#include "tovra_vpn/presentation/providers/framework/state_controller.h"

namespace tovra {

// A settable value: starts with what its build function gives; the holder
// entry (notifier()) is a StateController whose state any reader may assign.
template <typename T>
class StateProvider final : public NotifierProvider<StateController<T>> {
public:
    using BuildResult = T;
    using Build = std::function<T(Ref&)>;

    StateProvider(std::string name, Build initial, bool autoDispose = false)
        : NotifierProvider<StateController<T>>(
              std::move(name),
              [initial = std::move(initial)](Ref& ref) { return std::make_shared<StateController<T>>(initial(ref)); },
              autoDispose) {}

    ProviderOverride overrideWithValue(T value) const {
        return this->overrideWith(
            [value = std::move(value)](Ref&) { return std::make_shared<StateController<T>>(value); });
    }
};

}  // namespace tovra
