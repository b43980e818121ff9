#pragma once

#include "entities/vpn_error_code.h"

#include <exception>
#include <string>

namespace tovra {

// The text of a caught error for a log entry: a VpnException's text form,
// else std::exception::what(), else "unknown error"; "" for no error.
std::string errorText(std::exception_ptr error);

// The code a caught error stands for: a VpnException's code, else unknown.
VpnErrorCode errorCodeOf(const std::exception_ptr& error);

}  // namespace tovra
