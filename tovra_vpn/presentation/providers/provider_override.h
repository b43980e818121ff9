#pragma once

#include "presentation/providers/provider_base.h"

#include <memory>

namespace tovra {

// Replaces how one provider is built in one container (tests).
struct ProviderOverride {
    const ProviderBase* target;
    std::shared_ptr<const ProviderBase> replacement;
};

}  // namespace tovra
