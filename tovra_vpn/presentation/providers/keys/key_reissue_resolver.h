#pragma once

#include "async/lifetime.h"
#include "async/serial_queue.h"
#include "tovra_vpn/domain/repositories/vpn_keys_repository.h"
#include "tovra_vpn/presentation/providers/framework/provider_container.h"

#include <QObject>

#include <QCoro/QCoroTask>

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace tovra {

// Which key replaced which: replaced key id -> successor id.
using KeySuccessors = std::map<std::string, std::string>;

// Replaces reissued keys by their successors from the signed-in account,
// one resolution at a time in call order, and remembers which key replaced
// which. A resolution that ends in a failure raises the reissue alert; one
// still waiting when the resolver goes ends with the reissue failure and
// touches nothing more.
class KeyReissueResolver {
public:
    // A chain of replacements is followed this many steps at most.
    static constexpr int kMaxHops = 8;
    static constexpr const char* kTag = "Reissue";

    // `successors` is the record it keeps and follows; start-up gives it an
    // empty one.
    explicit KeyReissueResolver(ProviderContainer& container,
                                std::shared_ptr<KeySuccessors> successors = std::make_shared<KeySuccessors>());
    KeyReissueResolver(const KeyReissueResolver&) = delete;
    KeyReissueResolver& operator=(const KeyReissueResolver&) = delete;

    // (successor or the key itself when it needs no replacement, failure).
    QCoro::Task<KeyResult> resolve(VpnKey key);
    // The listed key that replaced `keyId`, following later replacements;
    // nothing for a chain longer than kMaxHops or one that comes back on itself.
    std::optional<VpnKey> successorOf(const std::string& keyId) const;

private:
    QCoro::Task<KeyResult> resolveNow(VpnKey key);

    ProviderContainer* _container;
    QObject _context;
    SerialQueue _chain{&_context};
    std::shared_ptr<KeySuccessors> _successors;
    Lifetime _lifetime;
};

}  // namespace tovra
