#pragma once

#include "data/datasources/remote/api_client.h"
#include "presentation/providers/provider.h"

#include <memory>

namespace tovra {

// The one backend client of the process.
inline const Provider<std::shared_ptr<ApiClient>> apiClientProvider(
    "apiClientProvider", [](Ref&) { return std::make_shared<ApiClient>(); });

}  // namespace tovra
