#include "platform/memory.hpp"

#include <cstdlib>  // first, so that the C library says who it is (__GLIBC__)

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace platform {

void tune_allocator() {
#if defined(__GLIBC__)
  // Blocks under 32 MiB (the allocator's ceiling for this setting) come from the heap,
  // the heap grows a megabyte at a time, and free heap top is never handed back (the
  // process ends soon; pages it never touches cost nothing).
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  mallopt(M_TOP_PAD, 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024);
#endif
}

}  // namespace platform
