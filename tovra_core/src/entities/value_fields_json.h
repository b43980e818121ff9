/*
 * Turns a value's `Fields` struct into ordered JSON and back by walking its field table. `toJson`
 * sends each member through the `write` overload picked by its type, while `fromJson` starts from
 * a default-built struct and lets `read` replace members one by one, with the branch chosen at
 * compile time. Nested values take part through their own `toJson` and static `fromJson`. A new
 * kind of member therefore has to be covered on both sides, in `write` and in `read`.
 */
#pragma once

#include "entities/date_time.h"
#include "entities/json_format_error.h"
#include "entities/json_read.h"
#include "entities/shared_list.h"
#include "entities/shared_optional.h"
#include "entities/value_fields.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

// The JSON form of a value type, driven by its field table: an object with
// every field as a member, in table order, null for an absent value.
namespace tovra::value_fields {

namespace json_detail {

using json_read::Json;

// Gives `read` its answer as a constant, which `if constexpr` needs; the specialization below
// picks out the vectors.
template <typename T>
struct IsVector : std::false_type {};
template <typename T>
struct IsVector<std::vector<T>> : std::true_type {};

template <typename T>
struct IsSharedList : std::false_type {};
template <typename T>
struct IsSharedList<SharedList<T>> : std::true_type {};

// Declared first so that each overload sees the others.
template <OptionalLike O>
Json write(const O& v);
template <typename T>
Json write(const std::vector<T>& list);
template <typename T>
Json write(const SharedList<T>& list);

inline Json write(const std::string& v) { return Json(v); }
// Without its own overload a bool would promote to int and be written as a number.
inline Json write(bool v) { return Json(v); }
inline Json write(int v) { return Json(v); }
inline Json write(std::int64_t v) { return Json(v); }
inline Json write(const DateTime& v) { return Json(v.toIso8601()); }
// The trailing return type drops this overload for types whose `toJson()` call does not compile,
// so it does not compete for the others.
template <typename T>
auto write(const T& nested) -> decltype(nested.toJson()) {
    return nested.toJson();
}

template <OptionalLike O>
Json write(const O& v) {
    // Goes back through the overloads with the held value, so an optional list or nested object is
    // written by its own rule.
    return v.has_value() ? write(*v) : Json(nullptr);
}

template <typename T>
Json write(const std::vector<T>& list) {
    Json out = Json::array();
    // The underlying array is taken so that room can be reserved once; `get_ref` throws on a value
    // of another type, so `out` has to be an array already.
    auto& items = out.get_ref<Json::array_t&>();
    items.reserve(list.size());
    for (const auto& item : list) items.push_back(write(item));
    return out;
}

template <typename T>
Json write(const SharedList<T>& list) {
    return write(list.items());
}

// Reads member `f` of `o` into `out`, which holds the member's default.
template <typename S, typename T>
void read(const Json& o, const char* type, const Field<S, T>& f, T& out) {
    using namespace json_read;
    // `presence` is consulted in the string and integer branches only.
    const char* key = f.name;
    if constexpr (std::is_same_v<T, std::string>) {
        if (f.presence == Presence::required) {
            out = requiredString(o, type, key);
        } else if (auto v = optionalString(o, type, key)) {
            // When nothing was read `out` keeps its default, as `security` of a server stays
            // "reality".
            out = std::move(*v);
        }
    } else if constexpr (std::is_same_v<T, bool>) {
        // Tested ahead of the integers because bool is an integral type too and would otherwise be
        // read as a number.
        if (auto v = optionalBoolean(o, type, key)) out = *v;
    } else if constexpr (std::is_integral_v<T>) {
        // The range goes to the reader in 64 bits and the cast below checks nothing, so a member
        // narrower than that needs its `range` in the table, as `port` has with 0 to 65535.
        const auto v = optionalInteger(o, type, key, f.min, f.max);
        if (v) {
            out = static_cast<T>(*v);
        } else if (f.presence == Presence::required) {
            // Names the type and the member, e.g. "VlessStatic.port: missing".
            throw JsonFormatError(std::string(type) + "." + key + ": missing");
        }
    } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
        out = optionalString(o, type, key);
    } else if constexpr (std::is_same_v<T, std::optional<std::int64_t>>) {
        out = optionalInteger(o, type, key, f.min, f.max);
    } else if constexpr (std::is_same_v<T, std::optional<std::vector<std::string>>>) {
        out = optionalStringList(o, type, key);
    } else if constexpr (std::is_same_v<T, std::optional<DateTime>>) {
        out = optionalTime(o, type, key);
    } else if constexpr (OptionalLike<T>) {
        // Has to follow the string, integer, string list and time cases: those optionals are
        // `OptionalLike` as well, but hold no nested value with a `fromJson`.
        out = optionalObject<typename T::value_type>(o, type, key);
    } else if constexpr (IsVector<T>::value || IsSharedList<T>::value) {
        // A list of nested values; missing or null reads as empty.
        const Json* list = member(o, key);
        if (!list) return;
        if (!list->is_array()) throw JsonFormatError(std::string(type) + "." + key + ": not an array");
        // Both list types are collected in a plain vector and assigned whole, so an item that
        // throws leaves `out` as it was.
        std::vector<typename T::value_type> items;
        items.reserve(list->size());
        for (const auto& item : *list) items.push_back(T::value_type::fromJson(item));
        out = std::move(items);
    } else {
        // The condition depends on T, so it fails only when this branch is instantiated; a plain
        // `false` could stop the build for supported types too.
        static_assert(!sizeof(T), "no JSON reader for this member type");
    }
}

}  // namespace json_detail

// `ordered_json` keeps the order of insertion, which is what carries the table order into the
// output.
template <typename S, typename... F>
nlohmann::ordered_json toJson(const Table<S, F...>& table, const S& values) {
    json_read::ObjectWriter out(sizeof...(F));
    table.forEach([&](const auto& f) { out.add(f.name, json_detail::write(values.*f.member)); });
    return out.take();
}

// Throws JsonFormatError naming the first member, in table order, that
// breaks its rule. Members the table does not know are ignored.
template <typename S, typename... F>
S fromJson(const Table<S, F...>& table, const nlohmann::ordered_json& json) {
    const auto& o = json_read::object(json, table.type);
    // Starts from the initializers of S, which makes them the defaults for members that are
    // missing from the JSON.
    S values;
    table.forEach([&](const auto& f) { json_detail::read(o, table.type, f, values.*f.member); });
    return values;
}

}  // namespace tovra::value_fields
