# Start-up time is the hook's latency, and most of it is first touches of pages. A typical
# call runs a few hundred functions scattered over megabytes of static image; every 64 KiB
# window it enters costs one page fault. Linking those functions next to each other (the
# list in hot-symbols.txt, most widely used first; `scripts/hot-symbols` regenerates it)
# roughly halves the code pages a call touches. Names missing from the image are skipped,
# so a stale list only loses some of the gain.
# The image is written in one piece, not through a shared mapping: the page cache then holds
# it in large blocks, which the kernel maps into each new process with far less work
# (measured: a quarter of a millisecond per call on the build VM, the same bytes either way;
# scripts/install keeps it so when installing).
if(NOT VREL_HOT_ORDER)
  return()
endif()
find_program(VREL_LLD NAMES ld.lld)
if(NOT VREL_LLD)
  message(STATUS "ld.lld not found: hot functions are not grouped")
  return()
endif()
set(VREL_HOT_SYMBOLS ${PROJECT_SOURCE_DIR}/src/bin/vrel_cmd_scan/hot-symbols.txt)
target_compile_options(vrel_core PRIVATE -ffunction-sections)
target_compile_options(vrel_cmd_scan PRIVATE -ffunction-sections)
target_link_options(vrel_cmd_scan PRIVATE -fuse-ld=lld
  LINKER:--symbol-ordering-file=${VREL_HOT_SYMBOLS} LINKER:--no-warn-symbol-ordering
  LINKER:--no-mmap-output-file)
set_property(TARGET vrel_cmd_scan APPEND PROPERTY LINK_DEPENDS ${VREL_HOT_SYMBOLS})

# Read-only data and code in one segment, as linkers laid images out before 2018: the kernel
# then maps the image's large page-cache blocks whole, where a segment boundary inside a
# block makes it fall back to mapping it page by page. Measured on the build VM with the
# image written in one piece: about 0.3 ms less per call (page faults 30 -> 17), which is most
# of the hook's cost over a program that only reads its input. The price: read-only data
# is executable too. Nothing becomes both writable and executable, and relocation data
# stays read-only after start (RELRO). VREL_ONE_READONLY_SEGMENT=OFF keeps them apart.
if(VREL_ONE_READONLY_SEGMENT)
  target_link_options(vrel_cmd_scan PRIVATE LINKER:--no-rosegment)
endif()
