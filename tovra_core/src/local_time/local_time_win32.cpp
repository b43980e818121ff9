/*
 * Wraps localtime_s, which takes `out` first and returns zero on success.
 */
#include "local_time.h"

namespace tovra {

bool toLocalTime(std::time_t time, std::tm& out) noexcept { return localtime_s(&out, &time) == 0; }

}  // namespace tovra
