#pragma once

#include "async/error_text.h"

#include <QCoro/QCoroTask>

#include <exception>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace tovra {

// What an awaited task ended with: its value, or the exception it threw.
// For the many places that log or fall back on a failure and go on, without
// a try block around the co_await (no co_await may sit in a handler).
template <typename T>
class Caught {
public:
    static Caught success(T value) {
        Caught c;
        c._value.emplace(std::move(value));
        return c;
    }
    static Caught failure(std::exception_ptr error) {
        Caught c;
        c._error = std::move(error);
        return c;
    }

    bool ok() const noexcept { return !_error; }
    explicit operator bool() const noexcept { return ok(); }
    // Only when ok().
    T& value() & { return *_value; }
    const T& value() const& { return *_value; }
    T&& value() && { return std::move(*_value); }
    T& operator*() & { return *_value; }
    const T& operator*() const& { return *_value; }
    T* operator->() { return &*_value; }
    const T* operator->() const { return &*_value; }
    // The value, or `fallback` when the task threw.
    T valueOr(T fallback) && { return ok() ? std::move(*_value) : std::move(fallback); }

    const std::exception_ptr& error() const noexcept { return _error; }
    // errorText() of what the task threw, "" when it returned.
    std::string message() const;

private:
    std::optional<T> _value;
    std::exception_ptr _error;
};

template <>
class Caught<void> {
public:
    static Caught success() { return Caught(); }
    static Caught failure(std::exception_ptr error) {
        Caught c;
        c._error = std::move(error);
        return c;
    }

    bool ok() const noexcept { return !_error; }
    explicit operator bool() const noexcept { return ok(); }
    const std::exception_ptr& error() const noexcept { return _error; }
    std::string message() const;

private:
    std::exception_ptr _error;
};

template <typename T>
std::string Caught<T>::message() const {
    return errorText(_error);
}
inline std::string Caught<void>::message() const { return errorText(_error); }

// `auto result = co_await caught(task);` never throws what the task threw.
template <typename T>
QCoro::Task<Caught<T>> caught(QCoro::Task<T> task) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            co_return Caught<void>::success();
        } else {
            co_return Caught<T>::success(co_await std::move(task));
        }
    } catch (...) {
        co_return Caught<T>::failure(std::current_exception());
    }
}

}  // namespace tovra
