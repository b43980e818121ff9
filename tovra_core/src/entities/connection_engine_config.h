#pragma once

#include "entities/value_field.h"
#include "entities/value_fields.h"

#include <chrono>
#include <string>

namespace tovra {

// The connection engine's periods and probe address. The defaults are the
// production values; tests pass short periods.
class ConnectionEngineConfig {
    // A public plain-HTTP connectivity check that answers 204. Read only
    // through a configuration, so that the probe and Xray's observatory
    // cannot ask different places.
    static constexpr const char* kDefaultProbeUrl = "http://cp.cloudflare.com/generate_204";

public:
    struct Fields {
        std::chrono::milliseconds connectionCheckInterval{10000};
        std::chrono::milliseconds pingInterval{5000};
        std::chrono::milliseconds reapplyDelay{800};
        std::string probeUrl = kDefaultProbeUrl;
        bool operator==(const Fields&) const = default;
    };

    ConnectionEngineConfig() = default;
    explicit ConnectionEngineConfig(Fields fields) : _f(std::move(fields)) {}

    TOVRA_VALUE_FIELD(std::chrono::milliseconds, connectionCheckInterval, ConnectionCheckInterval)
    TOVRA_VALUE_FIELD(std::chrono::milliseconds, pingInterval, PingInterval)
    TOVRA_VALUE_FIELD(std::chrono::milliseconds, reapplyDelay, ReapplyDelay)
    TOVRA_VALUE_FIELD(std::string, probeUrl, ProbeUrl)

    std::string toString() const {
        using F = Fields;
        using value_fields::field;
        static constexpr auto kFields = value_fields::table<F>(
            "ConnectionEngineConfig",
            field("connectionCheckInterval", &F::connectionCheckInterval),
            field("pingInterval", &F::pingInterval),
            field("reapplyDelay", &F::reapplyDelay),
            field("probeUrl", &F::probeUrl));
        return value_fields::textForm(kFields, _f);
    }
    bool operator==(const ConnectionEngineConfig&) const = default;

private:
    Fields _f;
};

}  // namespace tovra
