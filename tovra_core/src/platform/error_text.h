#pragma once

#include "async/error_text.h"
#include "entities/vpn_error_code.h"

#include <exception>

namespace tovra {

// The code a caught error stands for: a VpnException's code, else unknown.
VpnErrorCode errorCodeOf(const std::exception_ptr& error);

}  // namespace tovra
