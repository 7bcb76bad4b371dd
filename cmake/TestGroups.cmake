# Registers a GoogleTest program's cases with CTest in groups: one CTest test runs the
# program once over up to CASES_PER_GROUP cases of one suite (its output names each case,
# and a failing case fails its group). One test per case would start the program once per
# case, and a sanitizer build spends most of a second of processor time in each start.
#
#   vrel_test_groups(<target> CASES_PER_GROUP <n> [TIMEOUT_PER_CASE <s>] [COST_PER_CASE <c>])
#
# A group's cost (CTest starts the costliest first while it has no timings of its own) is
# its number of cases times COST_PER_CASE: a program whose cases start other programs
# weighs its cases more.
# The cases are listed after each link, as gtest_discover_tests lists them.
set(VREL_TEST_GROUPS_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/TestGroupsAdd.cmake)

function(vrel_test_groups target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "CASES_PER_GROUP;TIMEOUT_PER_CASE;COST_PER_CASE" "")
  if(NOT arg_CASES_PER_GROUP)
    message(FATAL_ERROR "vrel_test_groups(${target}): CASES_PER_GROUP is required")
  endif()
  if(NOT arg_TIMEOUT_PER_CASE)
    set(arg_TIMEOUT_PER_CASE 120)
  endif()
  if(NOT arg_COST_PER_CASE)
    set(arg_COST_PER_CASE 1)
  endif()
  set(base "${CMAKE_CURRENT_BINARY_DIR}/${target}_groups")
  add_custom_command(
    TARGET ${target} POST_BUILD
    BYPRODUCTS "${base}_tests.cmake"
    COMMAND "${CMAKE_COMMAND}"
            -D "TEST_EXECUTABLE=$<TARGET_FILE:${target}>"
            -D "CTEST_FILE=${base}_tests.cmake"
            -D "CASES_PER_GROUP=${arg_CASES_PER_GROUP}"
            -D "TIMEOUT_PER_CASE=${arg_TIMEOUT_PER_CASE}"
            -D "COST_PER_CASE=${arg_COST_PER_CASE}"
            -D "DISCOVERY_TIMEOUT=120"
            -P "${VREL_TEST_GROUPS_SCRIPT}"
    VERBATIM)
  file(WRITE "${base}_include.cmake"
    "if(EXISTS \"${base}_tests.cmake\")\n"
    "  include(\"${base}_tests.cmake\")\n"
    "else()\n"
    "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${base}_include.cmake")
endfunction()
