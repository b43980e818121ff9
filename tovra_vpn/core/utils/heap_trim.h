#pragma once

#include <cstddef>

namespace tovra::heap_trim {

// Freed heap pages go back to the system where the C library keeps them
// otherwise (glibc holds freed memory in its arenas); a no-op elsewhere.
// Meant after large work (a long parse, a long list freed), never in a loop.
void releaseFreedMemory();

// The same, only when at least `bytes` were freed: a small change is not
// worth the walk over the heap.
void releaseFreedMemoryAfter(std::size_t bytes);

// Below this, freeing does not call for a trim.
inline constexpr std::size_t kWorthTrimming = std::size_t(1) << 20;

}  // namespace tovra::heap_trim
