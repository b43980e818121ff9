/*
 * Describes a backend answer the client did not accept by message, server code and status. It
 * derives from Failure directly because FailureOf has no place for the status. There is no shared
 * instance: each create() makes a new object, so two identical answers still give different
 * failures.
 */
#pragma once

#include "tovra_vpn/core/errors/failure.h"

namespace tovra {

// Failure: the backend answered with something the client did not accept.
class ServerFailure final : public Failure {
public:
    // Declared by hand because is<T>() and as<T>() read T::kKind, which FailureOf gives the other
    // subtypes.
    static constexpr FailureKind kKind = FailureKind::server;
    static constexpr const char* kMessage = "Ошибка сервера";

    // "Ошибка сервера" with the answer's status and the server's error code.
    static std::shared_ptr<const ServerFailure> create(std::optional<int> statusCode,
                                                       std::optional<std::string> code = std::nullopt) {
        return std::shared_ptr<const ServerFailure>(new ServerFailure(kMessage, std::move(code), statusCode));
    }
    // Code comes before status here, the reverse of the shorter overload.
    static std::shared_ptr<const ServerFailure> create(std::string message, std::optional<std::string> code,
                                                       std::optional<int> statusCode) {
        return std::shared_ptr<const ServerFailure>(new ServerFailure(std::move(message), std::move(code), statusCode));
    }

    const std::optional<int>& statusCode() const { return _statusCode; }

private:
    ServerFailure(std::string message, std::optional<std::string> code, std::optional<int> statusCode)
        : Failure(kKind, std::move(message), std::move(code)), _statusCode(statusCode) {}

    std::optional<int> _statusCode;
};

}  // namespace tovra
