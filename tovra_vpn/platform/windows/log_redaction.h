#pragma once

#include <string>
#include <string_view>

namespace tovra {

// Replaces key links and user ids (UUIDs) in program output before it is
// written to the log above DEBUG.
std::string redactKeyMaterial(std::string_view text);

}  // namespace tovra
