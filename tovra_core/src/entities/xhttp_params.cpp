/*
 * Drives reading, writing, printing and hashing of XhttpParams from one constexpr table, which the
 * value_fields helpers walk for each of the four methods.
 */
#include "entities/xhttp_params.h"

#include "entities/value_fields_json.h"

namespace tovra {

namespace {

using F = XhttpParams::Fields;
using value_fields::field;

// A new field in Fields needs its entry here too, or these methods pass over it.
constexpr auto kFields = value_fields::table<F>(
    "XhttpParams",
    field("mode", &F::mode),
    field("path", &F::path),
    field("host", &F::host));

}  // namespace

XhttpParams XhttpParams::fromJson(const nlohmann::ordered_json& json) {
    return XhttpParams(value_fields::fromJson(kFields, json));
}

nlohmann::ordered_json XhttpParams::toJson() const { return value_fields::toJson(kFields, _f); }
std::string XhttpParams::toString() const { return value_fields::textForm(kFields, _f); }
std::size_t XhttpParams::hash() const { return value_fields::hash(kFields, _f); }

}  // namespace tovra
