#include "tovra_vpn/core/utils/app_core_logger.h"

#include "tovra_vpn/core/utils/app_logger.h"

namespace tovra {

// The core's messages hold titles, tags and failures from outside: escaped
// whole at this one door (the core's own texts have no control characters).
void AppCoreLogger::info(const std::string& message) { AppLogger::info(outsideText(message), kTag); }

void AppCoreLogger::warning(const std::string& message) { AppLogger::warning(outsideText(message), kTag); }

void AppCoreLogger::error(const std::string& message, std::exception_ptr error) {
    AppLogger::error(outsideText(message), kTag, error);
}

}  // namespace tovra
