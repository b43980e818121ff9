#include "presentation/mobile/screens/splash/splash_keys.h"

#include "presentation/providers/provider_container.h"

namespace tovra {

bool storedKeysLoadedSoFar(ProviderContainer&) {
    // No key holder in this build yet: nothing is stored.
    return false;
}

}  // namespace tovra
