#include "entities/split_tunneling_config.h"

#include "entities/text_form.h"

namespace tovra {

const SplitTunnelingConfig& SplitTunnelingConfig::disabled() {
    static const SplitTunnelingConfig kDisabled;
    return kDisabled;
}

std::string SplitTunnelingConfig::toString() const {
    return text_form::Builder("SplitTunnelingConfig")
        .field("enabled", f_.enabled)
        .field("viaTunnel", f_.viaTunnel)
        .field("apps", f_.apps)
        .field("domains", f_.domains)
        .str();
}

std::size_t SplitTunnelingConfig::hash() const {
    return hashing::fields("SplitTunnelingConfig", f_.enabled, f_.viaTunnel, f_.apps, f_.domains);
}

}  // namespace tovra
