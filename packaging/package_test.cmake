# SPDX-License-Identifier: MIT
# Builds the Debian package from the build with cpack, in a fresh directory,
# and checks it with lintian, informational tags included (-I): no tag but the
# two that name the placeholder maintainer address, which must be there (so
# lintian did check the package); so no program without the hardening flags
# or with the sections Debian strips. Then the files a Debian package must
# hold, the licence its copyright file states, and its maintainer scripts.
# Run as: cmake -DBUILD_DIR=... -DBUILD_TYPE=... -DLINTIAN=... -DDPKG_DEB=... -P package_test.cmake
cmake_minimum_required(VERSION 3.25)
foreach(tool LINTIAN DPKG_DEB)
  if(NOT ${tool})
    message(FATAL_ERROR "${tool} is not installed: run scripts/setup")
  endif()
endforeach()
include("${CMAKE_CURRENT_LIST_DIR}/../cmake/fresh_dir.cmake")
fresh_dir(dir package)
set(failures "")

execute_process(COMMAND cpack -G DEB --config ${BUILD_DIR}/CPackConfig.cmake -B ${dir}
  RESULT_VARIABLE packed OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(GLOB packages "${dir}/brelna_*.deb")
list(LENGTH packages count)
if(NOT packed EQUAL 0 OR NOT count EQUAL 1)
  file(REMOVE_RECURSE "${dir}")
  message(FATAL_ERROR "cpack failed (${packed}), packages: ${packages}\n${out}${err}")
endif()

# The placeholder maintainer address stays until someone publishes the package.
set(allowed "E: brelna: bogus-mail-host Maintainer brelna@localhost"
            "E: brelna: bogus-mail-host-in-debian-changelog brelna@localhost")
# Tags that may come or not, with the build type. The override of words the
# compiler makes of two texts' ends is unused where it makes none (as it
# does at -Os). Without optimisation (Debug) the checked calls of
# _FORTIFY_SOURCE are not made: such a build is for debugging, not shipping.
set(tolerated "I: brelna: unused-override spelling-error-in-binary *")
if(BUILD_TYPE STREQUAL "Debug")
  list(APPEND tolerated "I: brelna: hardening-no-fortify-functions [usr/bin/")
endif()
execute_process(COMMAND ${LINTIAN} --no-cfg -I ${packages}
  RESULT_VARIABLE linted OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(REPLACE "\n" ";" lines "${out}")
set(seen "")
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^[EWIXPC]: ")
    continue()
  endif()
  set(known FALSE)
  foreach(tag IN LISTS allowed)
    string(FIND "${line}" "${tag}" at)
    if(at EQUAL 0)
      set(known TRUE)
      list(APPEND seen "${tag}")
    endif()
  endforeach()
  foreach(tag IN LISTS tolerated)
    string(FIND "${line}" "${tag}" at)
    if(at EQUAL 0)
      set(known TRUE)
    endif()
  endforeach()
  if(NOT known)
    string(APPEND failures "lintian: ${line}\n")
  endif()
endforeach()
foreach(tag IN LISTS allowed)
  if(NOT tag IN_LIST seen)
    string(APPEND failures "lintian did not report '${tag}' (${linted}):\n${out}${err}\n")
  endif()
endforeach()

execute_process(COMMAND ${DPKG_DEB} --contents ${packages} OUTPUT_VARIABLE contents)
foreach(path ./usr/bin/brelna ./usr/bin/brelna-view ./usr/bin/brelna-run
             ./lib/systemd/system/brelna@.service ./lib/systemd/system/brelna@.timer
             ./usr/share/man/man1/brelna.1.gz ./usr/share/man/man1/brelna-run.1.gz
             ./usr/share/man/man1/brelna-view.1.gz
             ./usr/share/doc/brelna/copyright ./usr/share/doc/brelna/changelog.gz)
  string(FIND "${contents}" " ${path}\n" at)
  if(at EQUAL -1)
    string(APPEND failures "the package lacks ${path}\n")
  endif()
endforeach()
# The copyright file states the licence of LICENSE, word for word, for every
# file, as the machine-readable format writes a licence: each line indented,
# an empty one as " .".
execute_process(COMMAND ${DPKG_DEB} -x ${packages} ${dir}/contents RESULT_VARIABLE extracted)
file(READ "${CMAKE_CURRENT_LIST_DIR}/../LICENSE" licence)
string(REGEX REPLACE "^MIT License\n\nCopyright \\(c\\) ([^\n]+)\n\n" "" terms "${licence}")
set(holders "${CMAKE_MATCH_1}")
string(STRIP "${terms}" terms)
string(REPLACE "\n\n" "\n.\n" terms "${terms}")
string(REPLACE "\n" "\n " terms "${terms}")
set(wanted "\nFiles: *\nCopyright: ${holders}\nLicense: MIT\n ${terms}\n")
set(copyright "")
if(extracted EQUAL 0 AND EXISTS "${dir}/contents/usr/share/doc/brelna/copyright")
  file(READ "${dir}/contents/usr/share/doc/brelna/copyright" copyright)
endif()
string(FIND "${copyright}" "${wanted}" at)
if(holders STREQUAL "" OR at EQUAL -1)
  string(APPEND failures "the package's copyright does not state LICENSE's terms for Files: *:\n${copyright}\n")
endif()
if(NOT copyright MATCHES "^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n")
  string(APPEND failures "the package's copyright is not in the machine-readable format\n")
endif()

execute_process(COMMAND ${DPKG_DEB} --info ${packages} OUTPUT_VARIABLE info)
foreach(script postinst prerm postrm)
  if(NOT info MATCHES "[0-9]+ bytes, +[0-9]+ lines +\\* +${script} +#!/bin/sh\n")
    string(APPEND failures "the package has no executable ${script}:\n${info}\n")
  endif()
endforeach()

file(REMOVE_RECURSE "${dir}")
if(NOT failures STREQUAL "")
  message(FATAL_ERROR "${failures}")
endif()
message(STATUS "lintian -I: only the placeholder maintainer address")
