#include "tovra_vpn/core/utils/app_core_logger.h"

#include "tovra_vpn/core/utils/app_logger.h"

namespace tovra {

void AppCoreLogger::info(const std::string& message) { AppLogger::info(message, kTag); }

void AppCoreLogger::warning(const std::string& message) { AppLogger::warning(message, kTag); }

void AppCoreLogger::error(const std::string& message, std::exception_ptr error) {
    AppLogger::error(message, kTag, error);
}

}  // namespace tovra
