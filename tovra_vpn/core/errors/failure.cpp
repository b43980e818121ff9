#include "core/errors/failure.h"

namespace tovra {

std::string Failure::toString() const { return "Failure: " + m_message + " (code: " + m_code.value_or("null") + ")"; }

}  // namespace tovra
