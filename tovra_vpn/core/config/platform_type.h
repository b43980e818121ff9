/*
 * Names the one platform; toString ignores its argument, having nothing to tell apart.
 */
#pragma once

#include <string>

namespace tovra {

enum class PlatformType { windows };

// "PlatformType.windows"
inline std::string toString(PlatformType) { return "PlatformType.windows"; }

}  // namespace tovra
