#pragma once

// The C library's conversion to local wall-clock time, thread-safe on every
// system. Qt-free. On Windows localtime_s; elsewhere localtime_r.

#include <ctime>

namespace tovra {

// Fills `out` with the local time of `time`; false when the C library cannot
// place it (out of its range).
bool toLocalTime(std::time_t time, std::tm& out) noexcept;

}  // namespace tovra
