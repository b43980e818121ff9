#pragma once

#include "tovra_vpn/presentation/providers/framework/provider_base.h"

#include <memory>

namespace tovra {

// Replaces how one provider is built in one container: in tests, and at
// start-up for the views that the layers above the screens provide.
struct ProviderOverride {
    const ProviderBase* target;
    std::shared_ptr<const ProviderBase> replacement;
};

}  // namespace tovra
