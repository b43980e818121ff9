#pragma once

#include <stdexcept>
#include <string>

namespace tovra {

// A failed Xray API call: the gRPC status it ended with, or a time-out when
// no answer came within the call limit (the call itself goes on).
class XrayApiError : public std::runtime_error {
public:
    enum class Kind { status, timeout };

    // `grpcCode` is the numeric grpc::StatusCode (4, DEADLINE_EXCEEDED, for a time-out).
    XrayApiError(Kind kind, int grpcCode, const std::string& message)
        : std::runtime_error(message), _kind(kind), _grpcCode(grpcCode) {}

    Kind kind() const { return _kind; }
    int grpcCode() const { return _grpcCode; }

private:
    Kind _kind;
    int _grpcCode;
};

}  // namespace tovra
