# Warnings and sanitizers as interface targets, switched by options.
add_library(vrel_warnings INTERFACE)
target_compile_options(vrel_warnings INTERFACE -Wall -Wextra)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  # GCC 12 reports false -Wrestrict overlaps in std::string concatenation at -O2 (GCC bug 105651).
  target_compile_options(vrel_warnings INTERFACE -Wno-restrict)
endif()

add_library(vrel_sanitizers INTERFACE)
if(VREL_SANITIZE)
  target_compile_options(vrel_sanitizers INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(vrel_sanitizers INTERFACE -fsanitize=address,undefined)
endif()
if(VREL_FUZZ)
  # Coverage feedback for libFuzzer from every module, not only the fuzz entry points.
  target_compile_options(vrel_sanitizers INTERFACE -fsanitize=fuzzer-no-link)
endif()
