#pragma once

#include <QCoro/QCoroTask>

#include <chrono>
#include <string>

namespace tovra {

// True when an HTTP GET of `url` answers with status 204, false for any other
// status and any failure. `deadline` bounds the whole probe, body included.
QCoro::Task<bool> httpConnectivityProbe(std::string url,
                                        std::chrono::milliseconds deadline = std::chrono::seconds(10));

}  // namespace tovra
