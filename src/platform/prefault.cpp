// The entry point of the hardened release image.
//
// The release is a static position-independent executable: before anything else runs, the C
// library's start-up code relocates it, writing to every page of its relocated data
// (vtables, pointer tables), then write-protects those pages (RELRO), and then the program
// runs, touching its code and read-only data a page at a time. Every first touch of a page
// is a page fault, and on the virtual machines this hook runs on a fault costs far more than
// the work behind it. So the image's entry point first asks the kernel to map, in a few
// calls, what a typical call touches anyway: the top of its stack, its writable segments,
// its relocation tables, its read-only data and its hot code (the functions the hot list
// places first, up to `vrel_hot_text_end`). Then it jumps to the C library's own entry.
//
// The relocated data is padded past 33 pages (`vrel_relro_pad`, never touched): the kernel
// then drops the stale translations of the write-protected range with one flush instead of
// one per page, and a virtual machine pays dearly for each of those.
//
// The code before that jump runs before relocation and before thread-local storage exists:
// it reads nothing through a relocated pointer, calls no function of the C library and
// carries no stack protector. Addresses come from the ELF header the image is loaded with.

#if defined(__linux__) && defined(__x86_64__) && defined(VREL_PREFAULT_ENTRY)

#include <elf.h>
#include <sys/syscall.h>

#include <cstddef>
#include <cstdint>

#ifndef MADV_POPULATE_READ
#define MADV_POPULATE_READ 22
#endif
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

extern "C" {
// The ELF header, where the image starts (the linker defines it).
extern const Elf64_Ehdr __ehdr_start __attribute__((visibility("hidden")));
// Placed right after the hot functions by the hot list: where the hot code ends.
void vrel_hot_text_end() __attribute__((visibility("hidden")));

// Pages the relocated data is padded with: with more than 33 pages to write-protect, the
// kernel flushes the address space's translations once instead of page by page.
__attribute__((used, retain, section(".data.rel.ro.vrel_relro_pad"))) const char
    vrel_relro_pad[34 * 4096] = {};
}

namespace {

constexpr std::uintptr_t kPage = 4096;
// A typical call's stack takes three pages; a deeper one faults the rest in as usual.
constexpr std::uintptr_t kStackAhead = 32 * 1024;

// madvise(2) with advice that populates the page tables of [start, end), page-aligned. A
// kernel without such advice answers EINVAL; the pages then fault in as they would have.
__attribute__((always_inline)) inline void populate(std::uintptr_t start, std::uintptr_t end, int advice) {
  start &= ~(kPage - 1);
  end = (end + kPage - 1) & ~(kPage - 1);
  if (end <= start) return;
  long result;
  asm volatile("syscall"
               : "=a"(result)
               : "0"(static_cast<long>(SYS_madvise)), "D"(start), "S"(end - start), "d"(static_cast<long>(advice))
               : "rcx", "r11", "memory");
  (void)result;
}

}  // namespace

extern "C" __attribute__((used, no_stack_protector)) void vrel_prefault_image() {
  const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(&__ehdr_start);
  const auto* phdrs = reinterpret_cast<const Elf64_Phdr*>(base + __ehdr_start.e_phoff);
  const std::uintptr_t hot_end = reinterpret_cast<std::uintptr_t>(&vrel_hot_text_end);
  const std::uintptr_t pad = reinterpret_cast<std::uintptr_t>(vrel_relro_pad);
  const std::uintptr_t pad_end = pad + sizeof vrel_relro_pad;
  std::uintptr_t unwind_tables = 0;
  for (std::size_t i = 0; i < __ehdr_start.e_phnum; ++i) {
    if (phdrs[i].p_type == PT_GNU_EH_FRAME) unwind_tables = base + phdrs[i].p_vaddr;
  }
  // The stack a call grows into, below where the kernel left it. The kernel maps 128 KiB
  // of stack below the arguments unless the stack limit is lower; a range it did not map
  // is refused, and those pages fault in as they would have.
  const std::uintptr_t stack = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  populate(stack - kStackAhead, stack, MADV_POPULATE_WRITE);
  for (std::size_t i = 0; i < __ehdr_start.e_phnum; ++i) {
    const Elf64_Phdr& ph = phdrs[i];
    const std::uintptr_t start = base + ph.p_vaddr;
    const std::uintptr_t end = start + ph.p_memsz;
    if (ph.p_type == PT_LOAD && (ph.p_flags & PF_W) != 0) {
      // Relocated data, .data and .bss, all written soon; the padding stays untouched.
      if (pad >= start && pad_end <= end) {
        populate(start, pad, MADV_POPULATE_WRITE);
        populate(pad_end, end, MADV_POPULATE_WRITE);
      } else {
        populate(start, end, MADV_POPULATE_WRITE);
      }
    } else if (ph.p_type == PT_LOAD && (ph.p_flags & PF_X) != 0) {
      if (hot_end > start && hot_end <= end) populate(start, hot_end, MADV_POPULATE_READ);
    } else if (ph.p_type == PT_LOAD) {
      // Headers, relocation tables and read-only data, up to the unwinding tables (read
      // only when an exception is thrown).
      populate(start, unwind_tables > start && unwind_tables < end ? unwind_tables : end, MADV_POPULATE_READ);
    }
  }
}

extern "C" __attribute__((used, noinline)) void vrel_hot_text_end() { asm volatile(""); }

// The entry: the stack is as the kernel left it (argc, argv, environment, auxiliary vector)
// and %rdx holds what the C library's entry expects there; both are handed on unchanged.
asm(R"(
  .text
  .globl vrel_start
  .type vrel_start, @function
vrel_start:
  endbr64
  mov %rdx, %r12
  call vrel_prefault_image
  mov %r12, %rdx
  jmp _start
  .size vrel_start, .-vrel_start
)");

#endif
