#include "presentation/providers/vpn_keys_provider.h"

namespace tovra {

QCoro::Task<void> dropConnectionOfKey(ProviderContainer& container, std::string keyId) {
    // The connection holder hooks in here: it drops the key's connection
    // when the key is the active one.
    (void)container;
    (void)keyId;
    co_return;
}

}  // namespace tovra
