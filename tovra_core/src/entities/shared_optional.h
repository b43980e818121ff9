#pragma once

#include <concepts>
#include <memory>
#include <optional>
#include <utility>

namespace tovra {

// std::optional and SharedOptional: the text form, the hash and the JSON
// form treat both alike.
template <typename O>
concept OptionalLike = requires(const O& o) {
    typename O::value_type;
    { o.has_value() } -> std::same_as<bool>;
    *o;
};

// An optional value held apart and shared by the copies, never changed:
// read like std::optional. A server's transport and fragment settings are
// mostly absent, and held in place they made every one of tens of
// thousands of servers some 300 bytes larger. A shared value is never
// changed, so copies may be read on any thread.
template <typename T>
class SharedOptional {
public:
    using value_type = T;

    SharedOptional() = default;
    SharedOptional(std::nullopt_t) noexcept {}
    // Implicit, so a value or a std::optional goes wherever one is expected.
    SharedOptional(T value) : _held(std::make_shared<const T>(std::move(value))) {}
    SharedOptional(std::optional<T> value) {
        if (value) _held = std::make_shared<const T>(std::move(*value));
    }

    bool has_value() const noexcept { return _held != nullptr; }
    explicit operator bool() const noexcept { return has_value(); }
    const T& operator*() const noexcept { return *_held; }
    const T* operator->() const noexcept { return _held.get(); }
    const T& value() const {
        if (!_held) throw std::bad_optional_access();
        return *_held;
    }
    T value_or(T fallback) const { return _held ? *_held : std::move(fallback); }
    operator std::optional<T>() const { return _held ? std::optional<T>(*_held) : std::nullopt; }

    friend bool operator==(const SharedOptional& a, const SharedOptional& b) {
        return a._held == b._held || (a._held && b._held && *a._held == *b._held);
    }
    friend bool operator==(const SharedOptional& a, std::nullopt_t) noexcept { return !a._held; }
    friend bool operator==(const SharedOptional& a, const T& b) { return a._held && *a._held == b; }

private:
    std::shared_ptr<const T> _held;
};

}  // namespace tovra
