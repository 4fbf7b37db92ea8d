# SPDX-License-Identifier: MIT
# Lists the build's tests as ctest names them and fails on a name that shows a
# test parameter as raw bytes ("GetParam() = 24-byte object <60-22 ...>"):
# such a case cannot be told by its name. The fix is a printer for the
# parameter type (a PrintTo beside it) or a name generator that the printer
# repeats.
#   cmake -DCTEST=<ctest> -DBUILD_DIR=<build> -P cmake/check_test_names.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${CTEST} -N --test-dir ${BUILD_DIR}
  RESULT_VARIABLE listed OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT listed EQUAL 0)
  message(FATAL_ERROR "ctest -N failed (${listed}):\n${out}${err}")
endif()
string(REPLACE "\n" ";" lines "${out}")
set(tests 0)
set(unreadable "")
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^ *Test +#[0-9]+: (.*)$")
    continue()
  endif()
  set(name "${CMAKE_MATCH_1}")
  math(EXPR tests "${tests} + 1")
  if(name MATCHES "[0-9]+-byte object <")
    string(APPEND unreadable "  ${name}\n")
  endif()
endforeach()
if(tests EQUAL 0)
  message(FATAL_ERROR "ctest -N listed no test:\n${out}${err}")
endif()
if(NOT unreadable STREQUAL "")
  message(FATAL_ERROR "parameters shown as bytes; give each parameter type a PrintTo:\n${unreadable}")
endif()
message(STATUS "${tests} test names, each parameter shown readably")
