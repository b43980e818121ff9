#pragma once

#include "entities/text_form.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

// The field table of a value type: every member of its `Fields` struct, in
// declaration order, with its name and its rule for the JSON reader. The text
// form, the hash and the JSON form are all driven by it, so a member is
// listed once; `table` refuses to compile when a member is left out.
namespace tovra::value_fields {

// How the JSON reader treats a missing or null member.
enum class Presence {
    defaulted,  // the member's default value (nothing for an optional one)
    required,   // an error
};

template <typename S, typename T>
struct Field {
    using Struct = S;
    using Type = T;

    const char* name;
    T S::*member;
    Presence presence = Presence::defaulted;
    // Integer members: the range the reader accepts.
    std::int64_t min = INT64_MIN;
    std::int64_t max = INT64_MAX;

    constexpr Field range(std::int64_t low, std::int64_t high) const {
        Field f = *this;
        f.min = low;
        f.max = high;
        return f;
    }
};

template <typename S, typename T>
constexpr Field<S, T> field(const char* name, T S::*member) {
    return {name, member};
}

template <typename S, typename T>
constexpr Field<S, T> required(const char* name, T S::*member) {
    return {name, member, Presence::required};
}

namespace detail {
// Converts to any member type; only used unevaluated, to count members.
struct AnyMember {
    template <typename T>
    operator T() const;
};

template <typename S, typename... A>
constexpr std::size_t memberCount(A... a) {
    if constexpr (requires { S{a..., AnyMember{}}; }) {
        return memberCount<S>(a..., AnyMember{});
    } else {
        return sizeof...(A);
    }
}
}  // namespace detail

// The number of members of the aggregate S.
template <typename S>
constexpr std::size_t memberCount() {
    return detail::memberCount<S>();
}

template <typename S, typename... F>
struct Table {
    const char* type;
    std::tuple<F...> fields;

    // Calls fn(field) for every field, in order.
    template <typename Fn>
    constexpr void forEach(Fn&& fn) const {
        std::apply([&](const auto&... f) { (fn(f), ...); }, fields);
    }
};

// The table of S named `type`: one entry per member of S, in order.
template <typename S, typename... F>
constexpr Table<S, F...> table(const char* type, F... fields) {
    static_assert((std::is_same_v<typename F::Struct, S> && ...), "a field of another struct");
    static_assert(memberCount<S>() == sizeof...(F), "every member of the struct needs an entry in its table");
    return {type, std::tuple<F...>(fields...)};
}

// "Type(field: value, ...)" in table order.
template <typename S, typename... F>
std::string textForm(const Table<S, F...>& table, const S& values) {
    text_form::Builder out(table.type);
    table.forEach([&](const auto& f) { out.field(f.name, values.*f.member); });
    return out.str();
}

// The type name and every field, in table order.
template <typename S, typename... F>
std::size_t hash(const Table<S, F...>& table, const S& values) {
    std::size_t seed = std::hash<std::string_view>{}(table.type);
    table.forEach([&](const auto& f) { hashing::combine(seed, hashing::of(values.*f.member)); });
    return seed;
}

}  // namespace tovra::value_fields
