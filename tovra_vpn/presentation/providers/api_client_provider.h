#pragma once

#include "tovra_vpn/data/datasources/remote/api_client.h"
#include "tovra_vpn/presentation/providers/framework/provider.h"

#include <memory>

namespace tovra {

// The one backend client of the process.
inline const Provider<std::shared_ptr<ApiClient>> apiClientProvider(
    "apiClientProvider", [](Ref&) { return std::make_shared<ApiClient>(); });

}  // namespace tovra
