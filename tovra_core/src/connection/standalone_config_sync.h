#pragma once

#include "connection/engine_context.h"

#include <QCoro/QCoroTask>

#include <optional>
#include <string>

namespace tovra {

// Hands the default key's configuration to the platform (for a tunnel that
// runs without the client) whenever what it is built from changed, and
// withdraws it once for a reissued default key. Remembers only a signature
// of the last hand-over (a SHA-256 digest of the text it is made of, which
// runs to megabytes for a key of many servers); a failed one is retried at
// the next sync.
class StandaloneConfigSync {
public:
    explicit StandaloneConfigSync(EngineContext& context) : _context(context) {}
    StandaloneConfigSync(const StandaloneConfigSync&) = delete;
    StandaloneConfigSync& operator=(const StandaloneConfigSync&) = delete;

    QCoro::Task<void> sync();

private:
    std::string signatureOf(const VpnKey& key) const;
    static std::string digestOf(const std::string& text);
    QCoro::Task<void> handOver(std::string signature, bool withdraw);

    EngineContext& _context;
    std::optional<std::string> _signature;
};

}  // namespace tovra
