# Build settings shared by every target, and the helpers that declare them.
#
# Unity builds: each library, test folder and command compiles its .cpp files
# in batches, several files to one translation unit (the headers are read once
# per batch, not once per file). Files join the batches by themselves as they
# are added, so the rule they must follow is in the code, not here: a
# file-local helper (anonymous namespace or `static`) or a file-scope
# `using`/macro is seen by the files after it in the same batch, so its name
# must be distinctive (named after its file or what it serves, e.g.
# `PaymentsRowText`, not `Row` or `Text`); test fixtures and their helpers the
# same. A batch that breaks shows as a compile error in the unity build;
# FISCORA_UNITY_BATCH_SIZE=0 puts each target in one batch (every pair of its
# files meets: the check before landing many new files), and
# FISCORA_UNITY_BUILD=OFF builds file by file.
option(FISCORA_UNITY_BUILD "Compile each target's sources in batches (unity build)" ON)
set(FISCORA_UNITY_BATCH_SIZE 8 CACHE STRING "Source files per unity batch")
set(CMAKE_UNITY_BUILD ${FISCORA_UNITY_BUILD})
set(CMAKE_UNITY_BUILD_BATCH_SIZE ${FISCORA_UNITY_BATCH_SIZE})
if(FISCORA_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # In a batch every source is an included file, so GCC takes a type of the
  # file's anonymous namespace used by one of its classes for a header's.
  add_compile_options(-Wno-subobject-linkage)
endif()

# The test programs' own code (the test bodies and their fixtures) is built
# for a short build, not a fast run: the component they link is built as it
# ships (-O2, or -O1 under the sanitizers) and does the work, while optimising
# GoogleTest's expanded macros took most of the build's time (the suite runs
# as fast either way). The shared test helpers (tests/support: the in-process
# simulator and mail server, the independent checkers) keep the build's flags.
# GCC's -Og keeps the flow analysis its warnings need; clang's -Og is -O1, so
# -O0 there.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(_fiscora_test_opt -Og)
else()
  set(_fiscora_test_opt -O0)
endif()
set(FISCORA_TEST_OPTIMIZE "${_fiscora_test_opt}" CACHE STRING "Optimisation of the test programs' own code")
# Under the sanitizers the test programs' own code is not instrumented: the
# sanitizers check the code that ships and what stands in for the other side
# (the component, the command, the simulator, the shared test helpers), which
# keep the build's flags; the programs still link the sanitizers' runtime, so
# every allocation the component makes or frees in them is checked. At -O0
# the instrumentation took two fifths of their build (495 CPU seconds
# against 298).
set(FISCORA_TEST_COMPILE_OPTIONS ${FISCORA_TEST_OPTIMIZE})
if(FISCORA_SANITIZE)
  list(APPEND FISCORA_TEST_COMPILE_OPTIONS -fno-sanitize=all)
endif()

# The test programs' batches read the same system and library headers
# (GoogleTest, the HTTP library, the standard library) at the start of each
# one: a third of a batch's compile under clang. They are parsed once, into a
# header the compiler precompiles and every test program reuses (their flags
# are the same). The project's own headers stay out of it, so a change to one
# rebuilds only what includes it. Under clang (the sanitizer build) the whole
# build took 14% less CPU; GCC's precompiled header (150 MB, loaded by every
# batch) took 10% more, so it is off there.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(_fiscora_test_pch ON)
else()
  set(_fiscora_test_pch OFF)
endif()
option(FISCORA_TEST_PCH "Precompile the headers every test program reads" ${_fiscora_test_pch})
set(FISCORA_TEST_PCH_HEADERS
  <gtest/gtest.h> <httplib.h> <sqlite3.h>
  <algorithm> <atomic> <chrono> <filesystem> <fstream> <functional> <map> <memory> <mutex>
  <optional> <random> <regex> <set> <sstream> <string> <thread> <vector>)

# fiscora_library(<name> <folder> DEPS <targets...>)
# One static library per source folder. A folder with no .cpp yet gives an
# interface library, so the layering can be declared before the code exists.
function(fiscora_library name dir)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/${dir}/*.cpp")
  if(_srcs)
    add_library(${name} STATIC ${_srcs})
    target_include_directories(${name} PUBLIC "${CMAKE_SOURCE_DIR}")
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "${CMAKE_SOURCE_DIR}")
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# fiscora_test(<name> <folder> DEPS <targets...>)
# One GoogleTest executable per test folder, registered with ctest one suite
# at a time (cmake/GTestSuites.cmake: a suite's tests share one process).
# A suite's time limit: the sanitizer build runs each process several times slower.
if(FISCORA_SANITIZE)
  set(FISCORA_SUITE_TIMEOUT 2400)
  # Each allocation's and free's stack is kept to ten frames (thirty by
  # default): a report still names where the memory came from and went, and
  # the suite's processes (the `fiscora` commands they start inherit it)
  # spend a tenth less on unwinding and storing stacks. A freed block stays
  # poisoned until 32 MB more were freed after it (256 MB by default): a
  # process whose heap never outgrows that catches every use after a free as
  # before, and a test program, whose heap grows to the quarantine's size,
  # touched twice the fresh pages with the default (1.3 million page faults
  # against 0.77 million for the 3.3 stamping suite; a page fault is dear on
  # this kind of virtual machine). Options given in the environment come after
  # these and win.
  set(FISCORA_SUITE_ENVIRONMENT "ASAN_OPTIONS=string_prepend:malloc_context_size=10:quarantine_size_mb=32:")
  # The `fiscora` commands a test starts check for leaks at their exit in the
  # suites named here, which run every command on every road (the demos of
  # each version with their prints and mails, cancellations on each road,
  # mail, requests, open and call); in the others the commands skip that
  # check (10 to 15% of a command-heavy suite's CPU: the check stops the
  # process and reads its whole heap). The test programs' own leak check
  # at exit is never skipped: it covers the component the commands are made of.
  set(FISCORA_COMMAND_LEAK_SUITES
    "^test_cli[.](Commands|CancelCommands|DemoEarlierVersions|DemoPrint|MailCommand)$|^test_requests[.]RequestsCommand$")
  set(FISCORA_COMMAND_ENVIRONMENT "FISCORA_COMMAND_ASAN_OPTIONS=set:detect_leaks=0")
else()
  set(FISCORA_SUITE_TIMEOUT 900)
  set(FISCORA_SUITE_ENVIRONMENT "")
  set(FISCORA_COMMAND_LEAK_SUITES "")
  set(FISCORA_COMMAND_ENVIRONMENT "")
endif()
function(fiscora_test name dir)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/${dir}/*.cpp")
  if(NOT _srcs)
    return()
  endif()
  add_executable(${name} ${_srcs})
  # After the build's flags, so it takes the place of their -O.
  target_compile_options(${name} PRIVATE ${FISCORA_TEST_COMPILE_OPTIONS})
  if(FISCORA_TEST_PCH)
    # Every test program compiles the HTTP library's header with its
    # definitions, as the precompiled one was.
    target_link_libraries(${name} PRIVATE cpp-httplib)
    # The header is made by a target of its own, with the flags every test
    # program has and none that only some add (a definition the header was
    # made with must be in each program that reads it).
    if(NOT TARGET fiscora_testpch)
      set(_pch_src "${CMAKE_BINARY_DIR}/fiscora_testpch.cpp")
      # Written only when its text changes: a configure does not rebuild it.
      file(CONFIGURE OUTPUT "${_pch_src}" CONTENT "// The test programs' precompiled header is made with this file.\n")
      add_library(fiscora_testpch OBJECT "${_pch_src}")
      target_compile_options(fiscora_testpch PRIVATE ${FISCORA_TEST_COMPILE_OPTIONS})
      target_link_libraries(fiscora_testpch PRIVATE cpp-httplib GTest::gtest)
      target_precompile_headers(fiscora_testpch PRIVATE ${FISCORA_TEST_PCH_HEADERS})
    endif()
    target_precompile_headers(${name} REUSE_FROM fiscora_testpch)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} fiscora_testsupport fiscora_testmain GTest::gtest)
  set(_ctest_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake")
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND "${CMAKE_COMMAND}" -D "TEST_EXECUTABLE=$<TARGET_FILE:${name}>" -D "TEST_PROGRAM=${name}"
            -D "TEST_WORKING_DIR=${CMAKE_CURRENT_BINARY_DIR}" -D TEST_TIMEOUT=${FISCORA_SUITE_TIMEOUT} -D DISCOVERY_TIMEOUT=60
            -D "TEST_ENVIRONMENT=${FISCORA_SUITE_ENVIRONMENT}"
            -D "COMMAND_ENVIRONMENT=${FISCORA_COMMAND_ENVIRONMENT}"
            -D "COMMAND_LEAK_SUITES=${FISCORA_COMMAND_LEAK_SUITES}"
            -D "CTEST_FILE=${_ctest_file}" -P "${CMAKE_SOURCE_DIR}/cmake/GTestSuites.cmake"
    VERBATIM)
  # Before the program is built its suites are unknown: ctest shows it as not built.
  file(WRITE "${CMAKE_CURRENT_BINARY_DIR}/${name}_include.cmake"
    "if(EXISTS \"${_ctest_file}\")\n  include(\"${_ctest_file}\")\n"
    "else()\n  add_test(${name}_NOT_BUILT ${name}_NOT_BUILT)\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${CMAKE_CURRENT_BINARY_DIR}/${name}_include.cmake")
endfunction()
