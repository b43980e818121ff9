# Test registration: one CTest entry per GoogleTest suite.
#
# A sanitized test process costs about half a CPU-second before its first
# case (instrumented start-up, the leak check at exit), as much as many cases
# themselves: one process per suite instead of one per case halves the
# suites' cost. A case that needs a fresh process (it asserts on state that
# lives for the whole process, such as a cache) is named in ALONE and gets an
# entry of its own.
#
#   tovra_discover_tests(<target> <label> [TIMEOUT <seconds per case>]
#                        [ALONE <Suite.Case>...])
#
# Run one case by hand with the executable's --gtest_filter.
set(TOVRA_SUITE_TESTS_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/tovra_suite_tests.cmake)

function(tovra_discover_tests target label)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "TIMEOUT" "ALONE")
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 120)
  endif()
  # A test executable's own sources (the cases and their fixtures) keep
  # AddressSanitizer but not UBSan's checks, a fifth of their compile time;
  # the code under test keeps both.
  if(TOVRA_SANITIZE)
    target_compile_options(${target} PRIVATE -fno-sanitize=undefined)
  endif()
  # The sources of a test executable include and instantiate much the
  # same (GoogleTest, Qt, QCoro, the fixtures): compiled in batches, each
  # instantiation is made and instrumented once per batch instead of once
  # per file, a third of the compile time.
  if(TOVRA_UNITY_TESTS)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  endif()
  set(base ${CMAKE_CURRENT_BINARY_DIR}/${target})
  add_custom_command(TARGET ${target} POST_BUILD
    BYPRODUCTS ${base}_suites.cmake
    COMMAND ${CMAKE_COMMAND}
            -D TEST_EXECUTABLE=$<TARGET_FILE:${target}>
            -D TEST_WORKING_DIR=${CMAKE_CURRENT_BINARY_DIR}
            -D TEST_LABEL=${label}
            -D TEST_CASE_TIMEOUT=${arg_TIMEOUT}
            -D "TEST_ALONE=${arg_ALONE}"
            -D CTEST_FILE=${base}_suites.cmake
            -P ${TOVRA_SUITE_TESTS_SCRIPT}
    VERBATIM)
  file(WRITE ${base}_include.cmake
    "if(EXISTS \"${base}_suites.cmake\")\n"
    "  include(\"${base}_suites.cmake\")\n"
    "else()\n"
    "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${base}_include.cmake)
endfunction()
