# Run after a test program is linked (cmake -P): lists its GoogleTest cases and writes the
# CTest file that registers them in groups, each group one run of the program over a few
# cases of one suite (see cmake/TestGroups.cmake).
#
# In: TEST_EXECUTABLE, CTEST_FILE, CASES_PER_GROUP, TIMEOUT_PER_CASE, COST_PER_CASE,
# DISCOVERY_TIMEOUT.
cmake_minimum_required(VERSION 3.25)

execute_process(
  COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
  WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
  TIMEOUT ${DISCOVERY_TIMEOUT}
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE listing_err
  RESULT_VARIABLE listing_status)
if(NOT listing_status EQUAL 0)
  file(REMOVE "${CTEST_FILE}")
  message(FATAL_ERROR "${TEST_EXECUTABLE} --gtest_list_tests failed (${listing_status}):\n${listing}${listing_err}")
endif()

# The listing: a suite line ("Suite." or "Prefix/Suite.  # TypeParam = ...") followed by its
# cases, each indented by two spaces ("  Case/0  # GetParam() = ..."); other lines (the
# "Running main() from ..." of gtest_main) are not part of it. Disabled cases are left out,
# as a run without --gtest_also_run_disabled_tests leaves them out.
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites "")
set(suite "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE " +#.*$" "" line "${line}")
  if(line MATCHES "^  ([^ ]+)$")
    set(case "${CMAKE_MATCH_1}")
    if(suite STREQUAL "" OR case MATCHES "^DISABLED_" OR suite MATCHES "^DISABLED_|/DISABLED_")
      continue()
    endif()
    list(APPEND "cases_${suite_id}" "${suite}.${case}")
  elseif(line MATCHES "^([^ ]+)\\.$")
    set(suite "${CMAKE_MATCH_1}")
    list(LENGTH suites suite_id)
    list(APPEND suites "${suite}")
    set("cases_${suite_id}" "")
  endif()
endforeach()

# A suite of up to CASES_PER_GROUP cases is one group, named "Suite.*"; a longer one is cut
# into groups of about equal size, named "Suite.*[k/n]", each listing its cases by name.
# A group may take as long as its cases together could alone. Its cost grows with its number
# of cases, so that CTest starts the longest groups first (a fresh build has no timings yet).
set(script "")
set(total 0)
set(suite_id 0)
foreach(suite IN LISTS suites)
  set(cases ${cases_${suite_id}})
  math(EXPR suite_id "${suite_id} + 1")
  list(LENGTH cases count)
  if(count EQUAL 0)
    continue()
  endif()
  math(EXPR total "${total} + ${count}")
  math(EXPR groups "(${count} + ${CASES_PER_GROUP} - 1) / ${CASES_PER_GROUP}")
  foreach(group RANGE 1 ${groups})
    math(EXPR first "(${group} - 1) * ${count} / ${groups}")
    math(EXPR size "${group} * ${count} / ${groups} - ${first}")
    if(groups EQUAL 1)
      set(name "${suite}.*")
      set(filter "${suite}.*")
    else()
      set(name "${suite}.*[${group}/${groups}]")
      list(SUBLIST cases ${first} ${size} members)
      string(REPLACE ";" ":" filter "${members}")
    endif()
    math(EXPR timeout "${size} * ${TIMEOUT_PER_CASE}")
    math(EXPR cost "${size} * ${COST_PER_CASE}")
    string(APPEND script
      "add_test([==[${name}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${filter}]==])\n"
      "set_tests_properties([==[${name}]==] PROPERTIES TIMEOUT ${timeout} COST ${cost})\n")
  endforeach()
endforeach()
if(total EQUAL 0)
  file(REMOVE "${CTEST_FILE}")
  message(FATAL_ERROR "${TEST_EXECUTABLE} lists no test case")
endif()
file(WRITE "${CTEST_FILE}" "${script}")
