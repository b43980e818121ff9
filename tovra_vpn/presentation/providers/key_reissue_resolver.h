#pragma once

#include "connection/serial_queue.h"
#include "tovra_vpn/domain/repositories/vpn_keys_repository.h"
#include "tovra_vpn/presentation/providers/provider_container.h"

#include <QObject>

#include <QCoro/QCoroTask>

#include <map>
#include <optional>
#include <string>

namespace tovra {

class KeyReissueResolverTestAccess;

// Replaces reissued keys by their successors from the signed-in account,
// one resolution at a time in call order, and remembers which key replaced
// which. A resolution that ends in a failure raises the reissue alert.
class KeyReissueResolver {
public:
    // A chain of replacements is followed this many steps at most.
    static constexpr int kMaxHops = 8;
    static constexpr const char* kTag = "Reissue";

    explicit KeyReissueResolver(ProviderContainer& container);
    KeyReissueResolver(const KeyReissueResolver&) = delete;
    KeyReissueResolver& operator=(const KeyReissueResolver&) = delete;

    // (successor or the key itself when it needs no replacement, failure).
    QCoro::Task<KeyResult> resolve(VpnKey key);
    // The listed key that replaced `keyId`, following later replacements;
    // nothing for a chain longer than kMaxHops or one that comes back on itself.
    std::optional<VpnKey> successorOf(const std::string& keyId) const;

private:
    friend class KeyReissueResolverTestAccess;

    QCoro::Task<KeyResult> resolveNow(VpnKey key);

    ProviderContainer* _container;
    QObject _context;
    SerialQueue _chain{&_context};
    std::map<std::string, std::string> _successors;
};

}  // namespace tovra
