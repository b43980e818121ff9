/*
 * Wraps localtime_r, which writes to the caller's `out`, not shared storage.
 */
#include "local_time.h"

namespace tovra {

bool toLocalTime(std::time_t time, std::tm& out) noexcept { return localtime_r(&time, &out) != nullptr; }

}  // namespace tovra
