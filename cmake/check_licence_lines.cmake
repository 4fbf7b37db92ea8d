# SPDX-License-Identifier: MIT
# Every source, script, unit, build file and page of the project names its
# licence on its first line (on the second, after a script's #! line), so
# that a file copied out of the tree still says what it may be used for.
# Data (the example board, test fixtures, pictures) and the Debian files
# whose formats have no room for it are left out.
#   cmake -DSOURCE_DIR=<top> -P cmake/check_licence_lines.cmake
cmake_minimum_required(VERSION 3.25)
set(tag "SPDX-License-Identifier: MIT")
file(GLOB_RECURSE candidates RELATIVE ${SOURCE_DIR}
  ${SOURCE_DIR}/src/* ${SOURCE_DIR}/tests/* ${SOURCE_DIR}/bench/* ${SOURCE_DIR}/fuzz/*
  ${SOURCE_DIR}/scripts/* ${SOURCE_DIR}/cmake/* ${SOURCE_DIR}/man/* ${SOURCE_DIR}/packaging/*
  ${SOURCE_DIR}/.ci/*)
list(APPEND candidates CMakeLists.txt)
set(checked 0)
set(missing "")
foreach(f IN LISTS candidates)
  if(f MATCHES "(^|/)corpus/|/testdata/|/fixtures/.*\\.BBS$|^packaging/(changelog|copyright)$")
    continue()
  endif()
  file(STRINGS ${SOURCE_DIR}/${f} head LIMIT_COUNT 2)
  list(LENGTH head n)
  set(found FALSE)
  if(n GREATER 0)
    list(GET head 0 first)
    if(first MATCHES "${tag}")
      set(found TRUE)
    elseif(first MATCHES "^#!" AND n GREATER 1)
      list(GET head 1 second)
      if(second MATCHES "${tag}")
        set(found TRUE)
      endif()
    endif()
  endif()
  math(EXPR checked "${checked} + 1")
  if(NOT found)
    string(APPEND missing "  ${f}\n")
  endif()
endforeach()
if(checked EQUAL 0)
  message(FATAL_ERROR "no file of the project was found under ${SOURCE_DIR}")
endif()
if(NOT missing STREQUAL "")
  message(FATAL_ERROR "These files do not start with the line '${tag}':\n${missing}")
endif()
message(STATUS "${checked} files name their licence")
