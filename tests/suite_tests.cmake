# Read by CTest, not by CMake's configure: lists the suites of one GoogleTest program and makes each suite
# one CTest test. The including file sets `program`, `case_limit` (seconds a case may take) and `prefix`.
#
# A case of its own process paid the program's start (its libraries and the shared fake desktop, about a
# fifth of a second, more under the sanitizers) for every case; a suite per process pays it once per suite,
# and the cases of a suite still run in their declared order as they would alone. A failing suite's output
# names its failing cases; one case is run alone with the program's --gtest_filter.
if(NOT EXISTS "${program}")
  add_test("${prefix}NOT_BUILT" "${program}")
  return()
endif()
execute_process(COMMAND "${program}" --gtest_list_tests OUTPUT_VARIABLE listing ERROR_VARIABLE listing_error
                RESULT_VARIABLE listed TIMEOUT 120)
if(NOT listed EQUAL 0)
  message(WARNING "${program} could not list its cases (${listed}): ${listing_error}")
  add_test("${prefix}NOT_LISTED" "${program}" --gtest_list_tests)
  return()
endif()
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suite "")
set(cases 0)
macro(add_suite)
  if(NOT suite STREQUAL "")
    math(EXPR limit "${case_limit} * ${cases}")
    add_test("${prefix}${suite}" "${program}" "--gtest_filter=${suite}.*" --gtest_brief=1)
    set_tests_properties("${prefix}${suite}" PROPERTIES TIMEOUT ${limit})
  endif()
endmacro()
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ ][^ ]*)\\.( |$)")
    add_suite()
    set(suite "${CMAKE_MATCH_1}")
    set(cases 0)
  elseif(line MATCHES "^  [^ ]")
    math(EXPR cases "${cases} + 1")
  endif()
endforeach()
add_suite()
