# Writes CTEST_FILE: one CTest entry per suite of TEST_EXECUTABLE, and one per
# case named in TEST_ALONE (left out of its suite's entry). Run by
# tovra_discover_tests after each link.
cmake_policy(VERSION 3.25)
execute_process(
  COMMAND ${TEST_EXECUTABLE} --gtest_list_tests
  WORKING_DIRECTORY ${TEST_WORKING_DIR}
  TIMEOUT 120
  OUTPUT_VARIABLE listing
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${TEST_EXECUTABLE} could not list its tests (${result}):\n${listing}")
endif()

# "Suite.  # TypeParam = ..." opens a suite, "  Case  # GetParam() = ..." is
# one of its cases; a comment never holds the name.
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE " *#.*$" "" line "${line}")
  if(line MATCHES "^([^ ]+)\\.$")
    set(suite ${CMAKE_MATCH_1})
    list(APPEND suites ${suite})
    set(cases_${suite} 0)
    set(alone_${suite} "")
  elseif(line MATCHES "^  +([^ ]+)$" AND DEFINED suite)
    math(EXPR cases_${suite} "${cases_${suite}} + 1")
    if("${suite}.${CMAKE_MATCH_1}" IN_LIST TEST_ALONE)
      list(APPEND alone_${suite} "${suite}.${CMAKE_MATCH_1}")
    endif()
  endif()
endforeach()

set(out "")
macro(add_entry name filter cases)
  # A suite may take as long as its cases together, within a bound that
  # still ends a hung run well inside the CI's limit.
  math(EXPR timeout "${TEST_CASE_TIMEOUT} * ${cases}")
  if(timeout GREATER 1200)
    set(timeout 1200)
  endif()
  if(timeout LESS TEST_CASE_TIMEOUT)
    set(timeout ${TEST_CASE_TIMEOUT})
  endif()
  string(APPEND out
    "add_test([==[${name}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${filter}]==])\n"
    "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${TEST_WORKING_DIR}]==]"
    " LABELS [==[${TEST_LABEL}]==] TIMEOUT ${timeout})\n")
endmacro()
foreach(suite IN LISTS suites)
  set(filter "${suite}.*")
  list(LENGTH alone_${suite} alone_count)
  if(alone_count GREATER 0)
    list(JOIN alone_${suite} ":" left_out)
    string(APPEND filter ":-${left_out}")
    foreach(case IN LISTS alone_${suite})
      add_entry("${case}" "${case}" 1)
    endforeach()
  endif()
  math(EXPR rest "${cases_${suite}} - ${alone_count}")
  if(rest GREATER 0)
    add_entry("${suite}" "${filter}" ${rest})
  endif()
endforeach()
foreach(case IN LISTS TEST_ALONE)
  string(REGEX REPLACE "\\.[^.]*$" "" suite "${case}")
  if(NOT "${case}" IN_LIST alone_${suite})
    message(FATAL_ERROR "${TEST_EXECUTABLE} has no case ${case} to run alone")
  endif()
endforeach()
file(WRITE ${CTEST_FILE} "${out}")
