# Test builds compile each folder's sources in a few larger units (CMake's unity build):
# the modules share heavy template code (nlohmann::json, tl::expected, GoogleTest), which a
# sanitizer build otherwise instruments and generates again in every file. One unit over a
# folder's 25 daemon files takes a sixth of the processor time of the 25 files apart.
#
#   vrel_unity_by_folder(<target> <base-folder>)
#
# Groups never cross a folder (files of one module know each other's names) and hold at
# most VREL_UNITY_FILES files, so the units still spread over the processors. A file that
# cannot share a unit carries SKIP_UNITY_BUILD_INCLUSION beside its list, with the reason.
# The release image is never built this way: the lane that tests it compiles its files one
# by one, which also catches an include a unit would have supplied by accident.
set(VREL_UNITY_FILES 8 CACHE STRING "most source files in one unit of a unity build")

function(vrel_unity_by_folder target base)
  get_target_property(sources ${target} SOURCES)
  set(counts "")
  foreach(source IN LISTS sources)
    if(NOT source MATCHES "\\.cpp$")
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} OUTPUT_VARIABLE path)
    cmake_path(RELATIVE_PATH path BASE_DIRECTORY ${base} OUTPUT_VARIABLE relative)
    cmake_path(GET relative PARENT_PATH folder)
    string(MAKE_C_IDENTIFIER "${target}_${folder}" key)
    if(NOT DEFINED count_${key})
      set(count_${key} 0)
    endif()
    math(EXPR batch "${count_${key}} / ${VREL_UNITY_FILES}")
    math(EXPR count_${key} "${count_${key}} + 1")
    set_property(SOURCE ${source} PROPERTY UNITY_GROUP "${key}_${batch}")
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # Inside a unit, GCC takes each file's private (anonymous-namespace) types for a
    # header's and warns when a class of the file holds one; built apart, the same files
    # are checked as usual.
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
  endif()
endfunction()
