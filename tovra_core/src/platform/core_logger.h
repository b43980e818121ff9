#pragma once

#include <exception>
#include <string>

namespace tovra {

// The connection core's log.
class CoreLogger {
public:
    virtual ~CoreLogger() = default;

    virtual void info(const std::string& message) = 0;
    virtual void warning(const std::string& message) = 0;
    // The error is attached to the entry (render it with errorText).
    virtual void error(const std::string& message, std::exception_ptr error) = 0;
};

}  // namespace tovra
