#include "tovra_vpn/presentation/mobile/screens/splash/splash_keys.h"

#include "tovra_vpn/presentation/providers/framework/provider_container.h"
#include "tovra_vpn/presentation/providers/keys/vpn_keys_provider.h"

namespace tovra {

bool storedKeysLoadedSoFar(ProviderContainer& container) { return !container.read(vpnKeysProvider).keys.empty(); }

}  // namespace tovra
