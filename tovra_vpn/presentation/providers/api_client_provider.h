#pragma once

#include "tovra_vpn/presentation/providers/framework/provider.h"

#include <memory>

namespace tovra {

class ApiClient;

// The one backend client of the process.
extern const Provider<std::shared_ptr<ApiClient>> apiClientProvider;

}  // namespace tovra
