/*
 * Formats a failure for the log; an absent code prints as null.
 */
#include "tovra_vpn/core/errors/failure.h"

namespace tovra {

std::string Failure::toString() const { return "Failure: " + _message + " (code: " + _code.value_or("null") + ")"; }

}  // namespace tovra
