# Warnings and sanitizers as interface targets, switched by options.
add_library(vrel_warnings INTERFACE)
target_compile_options(vrel_warnings INTERFACE -Wall -Wextra)

add_library(vrel_sanitizers INTERFACE)
if(VREL_SANITIZE)
  target_compile_options(vrel_sanitizers INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(vrel_sanitizers INTERFACE -fsanitize=address,undefined)
endif()
