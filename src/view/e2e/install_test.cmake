# SPDX-License-Identifier: MIT
# Installs the build into a fresh DESTDIR and checks that the programs and
# the manual pages (compressed, as Debian wants them) are in place and that
# man renders each page without a warning of groff's (all of them, as -ww).
# Run as: cmake -DBUILD_DIR=... -DMAN_PROGRAM=... -P install_test.cmake
if(NOT MAN_PROGRAM)
  message(FATAL_ERROR "man is not installed: run scripts/setup")
endif()
include("${CMAKE_CURRENT_LIST_DIR}/../../../cmake/fresh_dir.cmake")
fresh_dir(destdir install)
set(prefix "/opt/brelna-test")

execute_process(
  COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${destdir} ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
  RESULT_VARIABLE installed OUTPUT_VARIABLE install_out ERROR_VARIABLE install_err)
set(failures "")
if(NOT installed EQUAL 0)
  string(APPEND failures "cmake --install failed (${installed}):\n${install_out}${install_err}\n")
endif()

set(root "${destdir}${prefix}")
foreach(program brelna brelna-view)
  if(NOT EXISTS "${root}/bin/${program}")
    string(APPEND failures "missing: bin/${program}\n")
  elseif(NOT IS_DIRECTORY "${root}/bin/${program}")
    execute_process(COMMAND test -x "${root}/bin/${program}" RESULT_VARIABLE not_executable)
    if(NOT not_executable EQUAL 0)
      string(APPEND failures "not executable: bin/${program}\n")
    endif()
  endif()
endforeach()

foreach(page brelna.1.gz brelna-run.1.gz brelna-view.1.gz)
  set(path "${root}/share/man/man1/${page}")
  if(NOT EXISTS "${path}")
    string(APPEND failures "missing: share/man/man1/${page}\n")
    continue()
  endif()
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env MANWIDTH=80 MAN_KEEP_FORMATTING= ${MAN_PROGRAM} --warnings=w -l ${path}
    RESULT_VARIABLE rendered OUTPUT_VARIABLE text ERROR_VARIABLE warnings)
  if(NOT rendered EQUAL 0)
    string(APPEND failures "man -l ${page} failed (${rendered}): ${warnings}\n")
  elseif(NOT warnings STREQUAL "")
    string(APPEND failures "man -l ${page} warns:\n${warnings}\n")
  elseif(text STREQUAL "")
    string(APPEND failures "man -l ${page} shows nothing\n")
  endif()
endforeach()

file(REMOVE_RECURSE "${destdir}")
if(NOT failures STREQUAL "")
  message(FATAL_ERROR "${failures}")
endif()
message(STATUS "installed and rendered: bin/brelna, bin/brelna-view, man1/brelna.1.gz, man1/brelna-run.1.gz, man1/brelna-view.1.gz")
