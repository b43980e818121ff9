#include "tovra_vpn/core/utils/heap_trim.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace tovra::heap_trim {

void releaseFreedMemory() {
#ifdef __GLIBC__
    // Trims every arena, the worker threads' too.
    ::malloc_trim(0);
#endif
}

void keepLargeBlocksMapped() {
#ifdef __GLIBC__
    ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
}

void releaseFreedMemoryAfter(std::size_t bytes) {
    if (bytes >= kWorthTrimming) releaseFreedMemory();
}

}  // namespace tovra::heap_trim
