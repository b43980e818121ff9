/*
 * Derives the text form and the hash of the split-tunnelling settings from one shared field table.
 */
#include "entities/split_tunneling_config.h"

#include "entities/value_fields.h"

namespace tovra {

namespace {

using F = SplitTunnelingConfig::Fields;
using value_fields::field;

// A new member of Fields needs a row here too: the defaulted == compares it at once, text and hash
// do not.
constexpr auto kFields = value_fields::table<F>(
    "SplitTunnelingConfig",
    field("enabled", &F::enabled),
    field("viaTunnel", &F::viaTunnel),
    field("apps", &F::apps),
    field("domains", &F::domains));

}  // namespace

const SplitTunnelingConfig& SplitTunnelingConfig::disabled() {
    static const SplitTunnelingConfig kDisabled;
    return kDisabled;
}

std::string SplitTunnelingConfig::toString() const { return value_fields::textForm(kFields, _f); }
std::size_t SplitTunnelingConfig::hash() const { return value_fields::hash(kFields, _f); }

}  // namespace tovra
