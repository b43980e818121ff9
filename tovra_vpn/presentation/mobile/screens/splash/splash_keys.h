#pragma once

namespace tovra {

class ProviderContainer;

// Whether the key state read once, without waiting for its load, holds a key.
bool storedKeysLoadedSoFar(ProviderContainer& container);

}  // namespace tovra
