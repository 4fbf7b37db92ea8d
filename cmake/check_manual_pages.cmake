# SPDX-License-Identifier: MIT
# Every manual page of the source tree (man/*.1, so that a new page is
# checked without being listed) formats without a single warning: groff with
# every warning on (-ww), and man as a reader runs it, with its own warnings
# on. Run as: cmake -DSOURCE_DIR=... -DGROFF_PROGRAM=... -DMAN_PROGRAM=... -P check_manual_pages.cmake
if(NOT GROFF_PROGRAM OR NOT MAN_PROGRAM)
  message(FATAL_ERROR "groff or man is not installed: run scripts/setup")
endif()
file(GLOB pages "${SOURCE_DIR}/man/*.1")
if(pages STREQUAL "")
  message(FATAL_ERROR "no manual page under ${SOURCE_DIR}/man")
endif()
set(failures "")
foreach(page ${pages})
  get_filename_component(name "${page}" NAME)
  execute_process(
    COMMAND ${GROFF_PROGRAM} -ww -man -Tutf8 -z "${page}"
    RESULT_VARIABLE formatted OUTPUT_VARIABLE out ERROR_VARIABLE warnings)
  if(NOT formatted EQUAL 0 OR NOT warnings STREQUAL "")
    string(APPEND failures "groff -ww -man ${name} (${formatted}):\n${warnings}\n")
  endif()
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env MANWIDTH=80 MAN_KEEP_FORMATTING= ${MAN_PROGRAM} --warnings=all -l "${page}"
    RESULT_VARIABLE rendered OUTPUT_VARIABLE text ERROR_VARIABLE warnings)
  if(NOT rendered EQUAL 0 OR NOT warnings STREQUAL "")
    string(APPEND failures "man --warnings=all -l ${name} (${rendered}):\n${warnings}\n")
  elseif(text STREQUAL "")
    string(APPEND failures "man -l ${name} shows nothing\n")
  endif()
endforeach()
if(NOT failures STREQUAL "")
  message(FATAL_ERROR "${failures}")
endif()
list(LENGTH pages count)
message(STATUS "formatted without a warning: ${count} manual pages")
