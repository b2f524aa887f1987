# Run in script mode after a test program is linked (see fiscora_test in
# tests/CMakeLists.txt): lists the program's tests and writes CTEST_FILE with
# one ctest test per GoogleTest suite, named <program>.<suite>.
#
# A suite runs in one process: what its tests share within a process (the
# compiled stylesheets, the schemas, a renderer or a server kept for the
# program) is made once per suite instead of once per test, and the process
# starts once. `ctest -R <program>.<suite>` runs one suite; one test runs as
# `<program> --gtest_filter=<suite>.<test>`.
#
# A suite whose tests passed but where some skipped exits 77
# (tests/support/TestMain.cpp): ctest reports it as skipped, never as passed.
# A failure in the suite still fails it.
#
# Arguments: TEST_EXECUTABLE, TEST_PROGRAM (the name prefix), TEST_WORKING_DIR,
# TEST_TIMEOUT (per suite, seconds), DISCOVERY_TIMEOUT, CTEST_FILE, and
# TEST_ENVIRONMENT (a suite's ENVIRONMENT_MODIFICATION, may be empty),
# COMMAND_ENVIRONMENT (one modification more, for the suites whose name does
# not match the regular expression COMMAND_LEAK_SUITES; may be empty).
execute_process(COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
                WORKING_DIRECTORY "${TEST_WORKING_DIR}"
                TIMEOUT ${DISCOVERY_TIMEOUT}
                OUTPUT_VARIABLE _listing ERROR_VARIABLE _errors RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  file(REMOVE "${CTEST_FILE}")
  message(FATAL_ERROR "Listing the tests of ${TEST_EXECUTABLE} failed (${_rc}):\n${_listing}\n${_errors}")
endif()
# Lines of the listing: "Suite." (or "Prefix/Suite/0.  # TypeParam = ...") and
# "  Test" under it. A ';' in a parameter's text must not split a line.
string(REPLACE ";" "<semicolon>" _listing "${_listing}")
string(REPLACE "\n" ";" _lines "${_listing}")
set(_script "")
set(_count 0)
foreach(_line IN LISTS _lines)
  if(_line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    set(_suite "${CMAKE_MATCH_1}")
    set(_name "${TEST_PROGRAM}.${_suite}")
    set(_modifications ${TEST_ENVIRONMENT})
    if(COMMAND_ENVIRONMENT)
      if(NOT COMMAND_LEAK_SUITES OR NOT _name MATCHES "${COMMAND_LEAK_SUITES}")
        list(APPEND _modifications "${COMMAND_ENVIRONMENT}")
      endif()
    endif()
    set(_environment "")
    if(_modifications)
      set(_environment " ENVIRONMENT_MODIFICATION [==[${_modifications}]==]")
    endif()
    string(APPEND _script
      "add_test([==[${_name}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${_suite}.*]==])\n"
      "set_tests_properties([==[${_name}]==] PROPERTIES WORKING_DIRECTORY [==[${TEST_WORKING_DIR}]==]"
      " TIMEOUT ${TEST_TIMEOUT} SKIP_RETURN_CODE 77${_environment})\n")
    math(EXPR _count "${_count} + 1")
  endif()
endforeach()
if(_count EQUAL 0)
  message(FATAL_ERROR "${TEST_EXECUTABLE} lists no tests:\n${_listing}")
endif()
file(WRITE "${CTEST_FILE}" "${_script}")
