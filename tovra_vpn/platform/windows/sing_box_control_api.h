#pragma once

#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>
#include <string>

namespace tovra {

// The control API of a running sing-box on 127.0.0.1, authorised by the
// run's secret. Failures are logged as warnings, never thrown.
class SingBoxControlApi {
public:
    explicit SingBoxControlApi(std::chrono::milliseconds timeout) : _timeout(timeout) {}

    // Closes every connection through the tunnel ("DELETE /connections/");
    // does nothing without a port.
    QCoro::Task<void> deleteConnections(std::optional<int> port, std::string secret) const;

private:
    std::chrono::milliseconds _timeout;
};

}  // namespace tovra
