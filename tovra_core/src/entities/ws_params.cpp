/*
 * Routes every conversion of WsParams through the shared value_fields helpers, all driven by one
 * table of field names and member pointers.
 */
#include "entities/ws_params.h"

#include "entities/value_fields_json.h"

namespace tovra {

namespace {

using F = WsParams::Fields;
using value_fields::field;

// A field left out here would be missing from JSON, text form and hash alike.
constexpr auto kFields = value_fields::table<F>(
    "WsParams",
    field("path", &F::path),
    field("host", &F::host));

}  // namespace

WsParams WsParams::fromJson(const nlohmann::ordered_json& json) {
    return WsParams(value_fields::fromJson(kFields, json));
}

nlohmann::ordered_json WsParams::toJson() const { return value_fields::toJson(kFields, _f); }
std::string WsParams::toString() const { return value_fields::textForm(kFields, _f); }
std::size_t WsParams::hash() const { return value_fields::hash(kFields, _f); }

}  // namespace tovra
