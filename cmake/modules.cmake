# nexil_discover_tests(<target>): registers the test binary's tests with
# ctest, in builds with the test hooks only. Without them the programs under
# test ignore the sandbox's system root, hosts and clock, so a test would
# install into this machine's own /etc and /usr/local instead.
function(nexil_discover_tests target)
  if(NEXIL_TEST_HOOKS)
    # No test that unsets HOME reaches the real user's home through the
    # password database: in test builds this stands in for it (none).
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "NEXIL_TEST_PASSWORD_HOME=")
  endif()
endfunction()

# nexil_module(<name> [DEPS <targets>...] [SOURCES <files>...])
#
# A folder is one static library. Without SOURCES every .cpp in the folder
# (and its internal/ subfolder) except *_test.cpp and main.cpp is compiled.
# Each *_test.cpp beside them goes into one GoogleTest executable
# <name>_test, registered with CTest.
#
# Accelerator modules are named accel_<folder>, nexil packages nexil_<folder>;
# the programs link every module of their side (global properties below).
function(nexil_module NAME)
  cmake_parse_arguments(M "" "" "DEPS;SOURCES;TEST_DEPS" ${ARGN})
  if(NOT M_SOURCES)
    file(GLOB M_SOURCES CONFIGURE_DEPENDS
      ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/internal/*.cpp)
    list(FILTER M_SOURCES EXCLUDE REGEX "(_test|/main)\\.cpp$")
  endif()
  if(NOT M_SOURCES)
    # A folder whose first sources are still being written: skip it.
    message(STATUS "nexil_module(${NAME}): no sources yet, skipped")
    return()
  endif()
  add_library(${NAME} STATIC ${M_SOURCES})
  target_include_directories(${NAME} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${NAME} PUBLIC fmt::fmt-header-only Threads::Threads ${M_DEPS})
  if(NAME MATCHES "^accel_")
    set_property(GLOBAL APPEND PROPERTY NEXIL_ACCEL_MODULES ${NAME})
  elseif(NAME MATCHES "^nexil_")
    set_property(GLOBAL APPEND PROPERTY NEXIL_CLI_PACKAGES ${NAME})
  endif()
  if(NEXIL_TESTS)
    file(GLOB _tests CONFIGURE_DEPENDS
      ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/internal/*_test.cpp)
    if(_tests)
      add_executable(${NAME}_test ${_tests})
      set_target_properties(${NAME}_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${NEXIL_TEST_BIN_DIR})
      target_link_libraries(${NAME}_test PRIVATE ${NAME} testkit ${M_TEST_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
      nexil_discover_tests(${NAME}_test)
    endif()
  endif()
endfunction()
