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

// Blocks of a megabyte or more get pages of their own and go back to the
// system when freed (glibc otherwise raises that bar after the first large
// free and keeps later large blocks in its arenas). Called once at start.
void keepLargeBlocksMapped();

// Below this, freeing does not call for a trim.
inline constexpr std::size_t kWorthTrimming = std::size_t(1) << 20;

}  // namespace tovra::heap_trim
