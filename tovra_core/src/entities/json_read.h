#pragma once

#include "entities/date_time.h"
#include "entities/json_format_error.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Member readers of the stored JSON forms; each throws JsonFormatError for a
// member that breaks its rule. `type` names the object in the error text.
namespace tovra::json_read {

using Json = nlohmann::ordered_json;

// The object itself; anything else is an error.
const Json& object(const Json& json, const char* type);

// The member, or nullptr when it is missing or null.
const Json* member(const Json& object, const char* key);

std::string requiredString(const Json& object, const char* type, const char* key);
std::optional<std::string> optionalString(const Json& object, const char* type, const char* key);

// Any JSON number, truncated toward zero; out of [min, max] is an error.
std::optional<std::int64_t> optionalInteger(const Json& object, const char* type, const char* key,
                                            std::int64_t min = INT64_MIN, std::int64_t max = INT64_MAX);

std::optional<bool> optionalBoolean(const Json& object, const char* type, const char* key);
std::optional<std::vector<std::string>> optionalStringList(const Json& object, const char* type,
                                                           const char* key);
std::optional<DateTime> optionalTime(const Json& object, const char* type, const char* key);

// A nested object in T's JSON form, or nothing when missing or null.
template <typename T>
std::optional<T> optionalObject(const Json& obj, const char* type, const char* key) {
    const Json* v = member(obj, key);
    if (!v) return std::nullopt;
    if (!v->is_object()) throw JsonFormatError(std::string(type) + "." + key + ": not an object");
    return T::fromJson(*v);
}

// Builds an object whose member names are known to be distinct, in order,
// without the per-member search of ordered_json's own insertion.
class ObjectWriter {
public:
    explicit ObjectWriter(std::size_t members) : _json(Json::value_t::object) {
        container().reserve(members);
    }
    template <typename V>
    ObjectWriter& add(const char* key, V&& value) {
        container().emplace_back(key, Json(std::forward<V>(value)));
        return *this;
    }
    Json take() { return std::move(_json); }

private:
    Json::object_t::Container& container() { return _json.get_ref<Json::object_t&>(); }
    Json _json;
};

}  // namespace tovra::json_read
