#pragma once

#include "tovra_vpn/core/errors/failure_kind.h"

#include <memory>
#include <optional>
#include <string>

namespace tovra {

class Failure;
// Failures are shared, immutable and compared by identity: two failures are
// equal only when they are the same object.
using FailurePtr = std::shared_ptr<const Failure>;

// A recoverable error of a repository or state holder. The message is a
// fixed text for the log, never shown to the user.
class Failure {
public:
    virtual ~Failure() = default;
    Failure(const Failure&) = delete;
    Failure& operator=(const Failure&) = delete;

    FailureKind kind() const { return _kind; }
    const std::string& message() const { return _message; }
    const std::optional<std::string>& code() const { return _code; }

    // "Failure: <message> (code: <code or null>)"
    std::string toString() const;

    template <typename T>
    bool is() const {
        return _kind == T::kKind;
    }
    // The subtype, or null when it is another one.
    template <typename T>
    const T* as() const {
        return is<T>() ? static_cast<const T*>(this) : nullptr;
    }

protected:
    Failure(FailureKind kind, std::string message, std::optional<std::string> code)
        : _kind(kind), _message(std::move(message)), _code(std::move(code)) {}

private:
    FailureKind _kind;
    std::string _message;
    std::optional<std::string> _code;
};

// Base of the subtypes: fixes the kind and gives a factory.
template <typename Self, FailureKind Kind>
class FailureOf : public Failure {
public:
    static constexpr FailureKind kKind = Kind;

    static std::shared_ptr<const Self> create(std::string message, std::optional<std::string> code = std::nullopt) {
        return std::shared_ptr<const Self>(new Self(std::move(message), std::move(code)));
    }

protected:
    FailureOf(std::string message, std::optional<std::string> code)
        : Failure(Kind, std::move(message), std::move(code)) {}
};

template <typename T>
bool isFailure(const FailurePtr& failure) {
    return failure && failure->is<T>();
}

}  // namespace tovra
