/*
 * Defines the provider that makes an ApiClient when it is built and reads no other provider.
 */
#include "tovra_vpn/presentation/providers/api_client_provider.h"

#include "tovra_vpn/data/datasources/remote/api_client.h"

namespace tovra {

const Provider<std::shared_ptr<ApiClient>> apiClientProvider("apiClientProvider",
                                                             [](Ref&) { return std::make_shared<ApiClient>(); });

}  // namespace tovra
