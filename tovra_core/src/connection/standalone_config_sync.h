#pragma once

#include "connection/engine_context.h"

#include <QCoro/QCoroTask>

#include <cstdint>
#include <optional>
#include <string>

namespace tovra {

// Hands the default key's configuration to the platform (for a tunnel that
// runs without the client) whenever what it is built from changed, and
// withdraws it once for a reissued default key. Remembers only a signature
// of the last hand-over (a SHA-256 digest of the text it is made of, which
// runs to megabytes for a key of many servers); a failed one is retried at
// the next sync. The signature is made on the thread pool: over 10,000
// servers it would hold the loop for longer than a frame. Of syncs that
// overlap, only the latest hands over.
class StandaloneConfigSync {
public:
    explicit StandaloneConfigSync(EngineContext& context) : _context(context) {}
    StandaloneConfigSync(const StandaloneConfigSync&) = delete;
    StandaloneConfigSync& operator=(const StandaloneConfigSync&) = delete;

    QCoro::Task<void> sync();

private:
    // What a signature is made of, read on the loop.
    struct Parts;
    // The hand-over `parts` ask for, or none for a key without usable servers.
    struct HandOver {
        std::string signature;
        bool withdraw = false;
    };
    static std::optional<HandOver> handOverFor(const Parts& parts);
    static std::string signatureOf(const Parts& parts);
    static std::string digestOf(const std::string& text);
    QCoro::Task<void> handOver(std::string signature, bool withdraw);

    EngineContext& _context;
    std::optional<std::string> _signature;
    // Counts syncs, so that one overtaken by a later one hands nothing over.
    std::uint64_t _syncs = 0;
};

}  // namespace tovra
