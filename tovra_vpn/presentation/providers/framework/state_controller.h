#pragma once

#include "tovra_vpn/presentation/providers/framework/state_notifier.h"

#include <functional>

namespace tovra {

// The holder of a settable value: any reader may assign it.
template <typename T>
class StateController final : public StateNotifier<T> {
public:
    using StateNotifier<T>::StateNotifier;
    using StateNotifier<T>::setState;
    using StateNotifier<T>::setStatePtr;

    void update(const std::function<T(const T&)>& change) { setState(change(this->state())); }
};

}  // namespace tovra
