#include "platform/memory.hpp"

#include <cstdlib>  // first, so that the C library says who it is (__GLIBC__)

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#if defined(__GLIBC__) && defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif
#endif

namespace platform {

namespace {

#if defined(__GLIBC__) && defined(__linux__) && !defined(__SANITIZE_ADDRESS__)
#define VREL_MAP_HEAP_AHEAD 1
// Has the kernel map the first pages of the heap in one call instead of a page fault each
// as the call writes them: a typical call writes a few, and on a virtual machine a fault
// costs far more than mapping a page. Only the heap the allocator grows by moving the
// program break is touched (a block that came from elsewhere is left alone); a kernel
// without the advice answers EINVAL and the pages fault in as before.
void map_heap_ahead() {
  constexpr std::uintptr_t kPage = 4096;
  constexpr std::uintptr_t kHeapAhead = 64 * 1024;
  void* probe = std::malloc(1);
  const std::uintptr_t from = reinterpret_cast<std::uintptr_t>(probe) & ~(kPage - 1);
  const std::uintptr_t top = reinterpret_cast<std::uintptr_t>(sbrk(0)) & ~(kPage - 1);
  if (probe != nullptr && from < top) {
    const std::uintptr_t to = std::min(from + kHeapAhead, top);
    madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
  }
  std::free(probe);
}
#endif

}  // namespace

void tune_allocator() {
#if defined(__GLIBC__)
  // Blocks under 32 MiB (the allocator's ceiling for this setting) come from the heap,
  // the heap grows a megabyte at a time, and free heap top is never handed back (the
  // process ends soon; pages it never touches cost nothing).
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  mallopt(M_TOP_PAD, 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024);
#if defined(VREL_MAP_HEAP_AHEAD)
  map_heap_ahead();  // not under the address sanitizer, whose allocator keeps its own heap
#endif
#endif
}

}  // namespace platform
