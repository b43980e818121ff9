#pragma once

#include "entities/value_field.h"

#include <cstddef>
#include <string>
#include <vector>

namespace tovra {

// The split-tunnelling parameters of one connection.
class SplitTunnelingConfig {
public:
    struct Fields {
        bool enabled = false;
        // true: the listed apps and domains use the tunnel, the rest goes
        // direct; false: the listed ones bypass the tunnel.
        bool viaTunnel = true;
        std::vector<std::string> apps{};
        std::vector<std::string> domains{};
        bool operator==(const Fields&) const = default;
    };

    SplitTunnelingConfig() = default;  // equals disabled()
    explicit SplitTunnelingConfig(Fields fields) : _f(std::move(fields)) {}

    // The shared constant: off, via tunnel, no apps, no domains.
    static const SplitTunnelingConfig& disabled();

    TOVRA_VALUE_FIELD(bool, enabled, Enabled)
    TOVRA_VALUE_FIELD(bool, viaTunnel, ViaTunnel)
    TOVRA_VALUE_FIELD(std::vector<std::string>, apps, Apps)
    TOVRA_VALUE_FIELD(std::vector<std::string>, domains, Domains)

    // Enabled and at least one list not empty; only then the tunnel changes.
    bool isActive() const noexcept { return _f.enabled && (!_f.apps.empty() || !_f.domains.empty()); }

    std::string toString() const;
    std::size_t hash() const;
    bool operator==(const SplitTunnelingConfig&) const = default;

private:
    Fields _f;
};

}  // namespace tovra
