#pragma once

#include <utility>

// Getter plus copy-with for one field of an immutable value type whose
// fields live in a member `f_`. `withX(std::nullopt)` clears an optional
// field; not calling `withX` keeps the old value.
#define TOVRA_VALUE_FIELD(Type, name, Name)                          \
    const Type& name() const noexcept { return f_.name; }            \
    [[nodiscard]] auto with##Name(Type value) const {                \
        auto copy = *this;                                           \
        copy.f_.name = std::move(value);                             \
        return copy;                                                 \
    }
