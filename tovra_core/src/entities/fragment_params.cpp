/*
 * Reads, writes, prints and hashes the fragment settings by passing one table of their members to
 * the shared value_fields helpers.
 */
#include "entities/fragment_params.h"

#include "entities/value_fields_json.h"

namespace tovra {

namespace {

using F = FragmentParams::Fields;
using value_fields::field;

// All four methods below go by this table, so a member added to Fields needs a row here to take
// part in them.
constexpr auto kFields = value_fields::table<F>(
    "FragmentParams",
    field("packets", &F::packets),
    field("length", &F::length),
    field("interval", &F::interval));

}  // namespace

FragmentParams FragmentParams::fromJson(const nlohmann::ordered_json& json) {
    return FragmentParams(value_fields::fromJson(kFields, json));
}

nlohmann::ordered_json FragmentParams::toJson() const { return value_fields::toJson(kFields, _f); }
std::string FragmentParams::toString() const { return value_fields::textForm(kFields, _f); }
std::size_t FragmentParams::hash() const { return value_fields::hash(kFields, _f); }

}  // namespace tovra
