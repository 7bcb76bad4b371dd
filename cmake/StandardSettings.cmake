# Warnings and sanitizers as interface targets, switched by options.
option(VREL_WERROR "Fail the build on any warning (scripts/test builds so)" OFF)
add_library(vrel_warnings INTERFACE)
set(VREL_CXX_WARNINGS -Wshadow -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Wunused
  -Woverloaded-virtual -Wpedantic -Wconversion)
target_compile_options(vrel_warnings INTERFACE -Wall -Wextra "$<$<COMPILE_LANGUAGE:CXX>:${VREL_CXX_WARNINGS}>")
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  # clang's -Wconversion also reports sign changes (char to unsigned char as a table index),
  # which g++'s leaves out for C++: the same set under both compilers.
  target_compile_options(vrel_warnings INTERFACE "$<$<COMPILE_LANGUAGE:CXX>:-Wno-sign-conversion>")
endif()
if(VREL_WERROR)
  target_compile_options(vrel_warnings INTERFACE -Werror)
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  # GCC 12 reports false -Wrestrict overlaps in std::string concatenation at -O2 (GCC bug 105651).
  target_compile_options(vrel_warnings INTERFACE -Wno-restrict)
endif()

# Hardening as Debian builds its packages (dpkg-buildflags with hardening=+all): the hook
# reads text an agent wrote. Position-independent code (the executable is loaded at a
# random address), stack protector and stack-clash probes, control-flow protection,
# checked C library calls (FORTIFY, which needs the optimiser and stays out of sanitizer
# builds, which check more), relocation data read-only after start and every symbol bound
# at start (full RELRO), and a stack that is not executable.
add_library(vrel_hardening INTERFACE)
if(VREL_HARDEN)
  include(CheckCXXCompilerFlag)
  foreach(flag -fPIE -fstack-protector-strong -fstack-clash-protection -fcf-protection)
    string(MAKE_C_IDENTIFIER "VREL_HAS${flag}" supported)
    check_cxx_compiler_flag(${flag} ${supported})
    if(${supported})
      target_compile_options(vrel_hardening INTERFACE ${flag})
    endif()
  endforeach()
  if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug" AND NOT VREL_SANITIZE AND NOT VREL_FUZZ)
    set(fortify_level 2)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12)
      set(fortify_level 3)
    endif()
    target_compile_options(vrel_hardening INTERFACE -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=${fortify_level})
  endif()
  if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    target_link_options(vrel_hardening INTERFACE LINKER:-z,relro LINKER:-z,now LINKER:-z,noexecstack)
    if(NOT VREL_STATIC)
      # Test programs (tests/CMakeLists.txt) ask for a fixed address instead.
      target_link_options(vrel_hardening INTERFACE $<$<NOT:$<BOOL:$<TARGET_PROPERTY:VREL_FIXED_ADDRESS>>>:-pie>)
    endif()
  endif()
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

# Test programs, the helpers they start and a sanitizer build's hook are linked at a fixed
# address. In a sanitizer build, every check carries static data that points at its source
# location and types: millions of pointers, which a position-independent program relocates
# at every start (a sanitizer hook spent 0.24 s of a 0.1 s start on it; the hundreds of
# test processes CTest starts, seconds each). The release hook stays position-independent,
# as it ships, and its own lane runs the end-to-end tests against it.
# They link with lld when it is there: GNU ld takes minutes over the debug information of a
# sanitizer build of the unit tests.
find_program(VREL_TEST_LLD NAMES ld.lld)
function(vrel_fixed_address target)
  set_property(TARGET ${target} PROPERTY VREL_FIXED_ADDRESS ON)
  target_link_options(${target} PRIVATE -no-pie)
  if(VREL_TEST_LLD)
    target_link_options(${target} PRIVATE -fuse-ld=lld)
  endif()
endfunction()
