#pragma once

#include <utility>

// Getter plus copy-with for one field of an immutable value type whose
// fields live in a member `_f`. `withX(std::nullopt)` clears an optional
// field; not calling `withX` keeps the old value.
#define TOVRA_VALUE_FIELD(Type, name, Name)                          \
    const Type& name() const noexcept { return _f.name; }            \
    [[nodiscard]] auto with##Name(Type value) const {                \
        auto copy = *this;                                           \
        copy._f.name = std::move(value);                             \
        return copy;                                                 \
    }
