#pragma once

#include "platform/core_logger.h"

namespace tovra {

// The connection core's log, written to AppLogger under the tag "Connection".
class AppCoreLogger final : public CoreLogger {
public:
    static constexpr const char* kTag = "Connection";

    void info(const std::string& message) override;
    void warning(const std::string& message) override;
    // The error is attached without a stack trace.
    void error(const std::string& message, std::exception_ptr error) override;
};

}  // namespace tovra
