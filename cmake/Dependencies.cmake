# Third-party libraries; static archives are preferred because start-up time is our latency.
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(tl-expected REQUIRED)

find_path(RE2_INCLUDE_DIR re2/re2.h REQUIRED)
# Protocol Buffers wire format of the daemon protocol (header-only).
find_path(PROTOZERO_INCLUDE_DIR protozero/varint.hpp REQUIRED)
find_library(RE2_LIBRARY NAMES libre2.a re2 REQUIRED)

add_library(vrel_third_party INTERFACE)
target_include_directories(vrel_third_party SYSTEM INTERFACE ${RE2_INCLUDE_DIR} ${PROTOZERO_INCLUDE_DIR})
target_link_libraries(vrel_third_party INTERFACE
  nlohmann_json::nlohmann_json tl::expected ${RE2_LIBRARY} Threads::Threads)

# BLAKE3 from the reference C sources Debian ships with the Rust crate; only the portable
# implementation is compiled (the hash runs on a few dozen bytes per broker lookup).
file(GLOB VREL_BLAKE3_CANDIDATES LIST_DIRECTORIES true /usr/share/cargo/registry/blake3-*/c)
list(SORT VREL_BLAKE3_CANDIDATES COMPARE NATURAL ORDER DESCENDING)
find_path(BLAKE3_C_DIR blake3.h PATHS ${VREL_BLAKE3_CANDIDATES} NO_DEFAULT_PATH REQUIRED)
set(VREL_BLAKE3_SOURCES
  ${BLAKE3_C_DIR}/blake3.c ${BLAKE3_C_DIR}/blake3_dispatch.c ${BLAKE3_C_DIR}/blake3_portable.c)
set_source_files_properties(${VREL_BLAKE3_SOURCES} PROPERTIES
  COMPILE_DEFINITIONS "BLAKE3_NO_SSE2;BLAKE3_NO_SSE41;BLAKE3_NO_AVX2;BLAKE3_NO_AVX512;BLAKE3_USE_NEON=0"
  COMPILE_OPTIONS "-w")
target_include_directories(vrel_third_party SYSTEM INTERFACE ${BLAKE3_C_DIR})
