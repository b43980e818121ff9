/*
 * Discards the text, so callers need no platform switch.
 */
#include "debug_output.h"

namespace tovra::win32 {

void writeDebugOutput(const std::string&) noexcept {}

}  // namespace tovra::win32
