#include "presentation/mobile/screens/splash/splash_keys.h"

#include "presentation/providers/provider_container.h"
#include "presentation/providers/vpn_keys_provider.h"

namespace tovra {

bool storedKeysLoadedSoFar(ProviderContainer& container) { return !container.read(vpnKeysProvider).keys.empty(); }

}  // namespace tovra
