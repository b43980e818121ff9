/*
 * Turns values into readable text and into hashes by overloads that call each other, so a list of
 * optionals or a value object inside another needs no code of its own. Builder passes each field
 * to value(), and hashing::fields passes each to of() and mixes the results in argument order.
 * Types that supply toString() or hash() are asked for them, which is how nested values join in.
 */
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "entities/shared_list.h"
#include "entities/shared_optional.h"

// Pieces of the "Type(field: value, ...)" text forms and of value hashes.
namespace tovra::text_form {

inline std::string value(const std::string& v) { return v; }
inline std::string value(bool v) { return v ? "true" : "false"; }
inline std::string value(int v) { return std::to_string(v); }
inline std::string value(std::int64_t v) { return std::to_string(v); }
inline std::string value(std::chrono::milliseconds v) { return std::to_string(v.count()) + " ms"; }

// Declared first so that each overload sees the others.
template <typename E>
    requires std::is_enum_v<E>
std::string value(E v);
template <typename T>
auto value(const T& v) -> decltype(v.toString());
template <OptionalLike O>
std::string value(const O& v);
template <typename T>
std::string value(const std::vector<T>& list);
template <typename T>
std::string value(const SharedList<T>& list);

// Enumerations of namespace tovra, found through their own toString.
template <typename E>
    requires std::is_enum_v<E>
std::string value(E v) {
    // Unqualified, so argument-dependent lookup finds the toString beside the enumeration, even
    // one declared after this header.
    return toString(v);
}

template <typename T>
auto value(const T& v) -> decltype(v.toString()) {
    return v.toString();
}

template <OptionalLike O>
std::string value(const O& v) {
    // The held value goes through value() again, so an optional list or value object prints in its
    // own form.
    return v.has_value() ? value(*v) : std::string("null");
}

template <typename T>
std::string value(const std::vector<T>& list) {
    std::string out = "[";
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i) out += ", ";
        out += value(list[i]);
    }
    return out + "]";
}

template <typename T>
std::string value(const SharedList<T>& list) {
    return value(list.items());
}

// Builds "Type(a: 1, b: 2)" field by field.
class Builder {
public:
    explicit Builder(std::string_view type) : _out(type) { _out += '('; }
    template <typename T>
    Builder& field(std::string_view name, const T& v) {
        if (!_first) _out += ", ";
        _first = false;
        _out += name;
        _out += ": ";
        _out += value(v);
        return *this;
    }
    // The bracket goes on a copy, so further fields may still be added after a call.
    std::string str() const { return _out + ")"; }

private:
    std::string _out;
    bool _first = true;
};

}  // namespace tovra::text_form

namespace tovra::hashing {

// The old seed is shifted into the new one, so the same hashes in another order generally give
// another result.
inline void combine(std::size_t& seed, std::size_t h) {
    seed ^= h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

template <typename T>
std::size_t of(const T& v);
template <OptionalLike O>
std::size_t of(const O& v);
template <typename T>
std::size_t of(const std::vector<T>& list);
template <typename T>
std::size_t of(const SharedList<T>& list);

template <OptionalLike O>
std::size_t of(const O& v) {
    // Absent hashes to 0; present starts from 1 and mixes in the value's hash.
    std::size_t seed = v.has_value();
    if (v.has_value()) combine(seed, of(*v));
    return seed;
}

template <typename T>
std::size_t of(const std::vector<T>& list) {
    std::size_t seed = list.size();
    for (const auto& item : list) combine(seed, of(item));
    return seed;
}

template <typename T>
std::size_t of(const SharedList<T>& list) {
    // Hashes the items, not the shared pointer: equal lists must hash alike even when they hold
    // separate vectors.
    return of(list.items());
}

template <typename T>
std::size_t of(const T& v) {
    // A type's own hash() comes first, then the number behind an enumeration, then std::hash; a
    // type with none of these does not compile.
    if constexpr (requires { v.hash(); }) {
        return v.hash();
    } else if constexpr (std::is_enum_v<T>) {
        return std::hash<std::underlying_type_t<T>>{}(static_cast<std::underlying_type_t<T>>(v));
    } else {
        return std::hash<T>{}(v);
    }
}

// Hash of a type name and its fields, in order.
template <typename... Ts>
std::size_t fields(std::string_view type, const Ts&... values) {
    // Starting from the type name keeps two types with equal field values apart.
    std::size_t seed = std::hash<std::string_view>{}(type);
    (combine(seed, of(values)), ...);
    return seed;
}

}  // namespace tovra::hashing
