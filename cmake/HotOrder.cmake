# Start-up time is the hook's latency, and most of it is first touches of pages. A typical
# call runs a few hundred functions scattered over megabytes of static image; every 64 KiB
# window it enters costs one page fault, and on the virtual machines the hook runs on each
# page's first touch in a new process costs too, mapped or not. Linking those functions
# next to each other (the list in hot-symbols.txt, ordered so that each typical payload's
# code spans the fewest pages; `scripts/hot-symbols` regenerates it) roughly halves the
# code pages a call touches. The linker skips names missing from the
# image; scripts/check-hot-symbols (run by scripts/test) fails on them instead.
# The image is written in one piece, not through a shared mapping: the page cache then holds
# it in large blocks, which the kernel maps into each new process with far less work
# (measured: a quarter of a millisecond per call on the build VM, the same bytes either way;
# scripts/install keeps it so when installing). The hot list ends its hot code with the
# marker vrel_hot_text_end, up to which the entry point maps the code in one call.
if(NOT VREL_HOT_ORDER)
  return()
endif()
find_program(VREL_LLD NAMES ld.lld)
if(NOT VREL_LLD)
  message(STATUS "ld.lld not found: hot functions are not grouped")
  return()
endif()
set(VREL_HOT_SYMBOLS ${PROJECT_SOURCE_DIR}/src/bin/vrel_cmd_scan/hot-symbols.txt)
target_compile_options(vrel_core PRIVATE -ffunction-sections -fdata-sections)
target_compile_options(vrel_cmd_scan PRIVATE -ffunction-sections -fdata-sections)
target_link_options(vrel_cmd_scan PRIVATE -fuse-ld=lld
  LINKER:--symbol-ordering-file=${VREL_HOT_SYMBOLS} LINKER:--no-warn-symbol-ordering
  LINKER:--no-mmap-output-file)
# Code and data nothing refers to are left out of the image (a fifth of it).
target_link_options(vrel_cmd_scan PRIVATE LINKER:--gc-sections)
set_property(TARGET vrel_cmd_scan APPEND PROPERTY LINK_DEPENDS ${VREL_HOT_SYMBOLS})

# A hardened image relocates itself at start, writing to every page of its relocated data,
# and then write-protects them. Its entry point (src/platform/prefault.cpp) first has the
# kernel map those pages, the read-only data and the hot code in a few calls instead of a
# page fault each, then enters the C library's start-up code; the relocated data is padded
# so that write-protecting it takes one flush of the translations instead of one per page.
# Relative relocations are packed as bitmaps (the C library applies them since 2.36): a
# couple of kilobytes to read at start instead of over a hundred.
if(VREL_HARDEN AND CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
  target_compile_definitions(vrel_core PRIVATE VREL_PREFAULT_ENTRY=1)
  target_link_options(vrel_cmd_scan PRIVATE LINKER:-e,vrel_start LINKER:--pack-dyn-relocs=relr)
endif()
