/*
 * Keeps loading, data or error as the active alternative of one variant, so no separate flag can
 * disagree with the content. The three factories make the values; readers test the state first or
 * use valueOrNull(), which gives null unless there is data.
 */
#pragma once

#include <exception>
#include <stdexcept>
#include <utility>
#include <variant>

namespace tovra {

// An asynchronous value: loading, then data or an error.
template <typename T>
class AsyncValue {
public:
    static AsyncValue loading() { return AsyncValue(std::monostate{}); }
    static AsyncValue data(T value) { return AsyncValue(std::move(value)); }
    static AsyncValue error(std::exception_ptr error) { return AsyncValue(std::move(error)); }

    bool isLoading() const { return std::holds_alternative<std::monostate>(_state); }
    bool hasValue() const { return std::holds_alternative<T>(_state); }
    bool hasError() const { return std::holds_alternative<std::exception_ptr>(_state); }

    // The data; rethrows the error; throws std::logic_error while loading.
    const T& value() const {
        if (hasError()) std::rethrow_exception(std::get<std::exception_ptr>(_state));
        if (!hasValue()) throw std::logic_error("AsyncValue is still loading");
        return std::get<T>(_state);
    }
    const T* valueOrNull() const { return std::get_if<T>(&_state); }
    std::exception_ptr error() const {
        const auto* error = std::get_if<std::exception_ptr>(&_state);
        return error ? *error : nullptr;
    }

private:
    // The argument's type picks the alternative, which is why loading() passes a monostate.
    template <typename U>
    explicit AsyncValue(U state) : _state(std::move(state)) {}

    // T can be neither std::monostate nor std::exception_ptr, because access by type needs each
    // alternative to be distinct.
    std::variant<std::monostate, T, std::exception_ptr> _state;
};

}  // namespace tovra
