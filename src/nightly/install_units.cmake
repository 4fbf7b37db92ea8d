# SPDX-License-Identifier: MIT
# Writes the unit files and the manual pages at install time, so that they
# name the programs and the units where this install puts them (cmake
# --install --prefix ..., or the package's /usr).
# Given: SOURCE_DIR, BINDIR and MANDIR (relative to the prefix or absolute),
# PAGES (the manual pages' sources, section 1) and GZIP.
foreach(dir BINDIR MANDIR)
  if(IS_ABSOLUTE "${${dir}}")
    set(full_${dir} "${${dir}}")
  else()
    set(full_${dir} "${CMAKE_INSTALL_PREFIX}/${${dir}}")
  endif()
endforeach()
set(BRELNA "${full_BINDIR}/brelna")
set(BRELNA_RUN "${full_BINDIR}/brelna-run")
# Debian 12 keeps the system's units in /lib/systemd/system; any other prefix
# has its own lib/systemd/system, which systemd reads for /usr/local as well.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(unit_dir "/lib/systemd/system")
else()
  set(unit_dir "${CMAKE_INSTALL_PREFIX}/lib/systemd/system")
endif()
# Written straight into place (DESTDIR in front, as install rules do), so
# that no install leaves or shares a file anywhere else.
foreach(unit brelna@.service brelna@.timer)
  file(READ "${SOURCE_DIR}/${unit}.in" text)
  string(CONFIGURE "${text}" text @ONLY)
  set(target "$ENV{DESTDIR}${unit_dir}/${unit}")
  message(STATUS "Installing: ${target}")
  file(WRITE "${target}" "${text}")
  file(CHMOD "${target}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${target}")
endforeach()

# The pages name the programs and the units by @BINDIR@ and @UNITDIR@; only
# those two are replaced, since the pages show the board's own @ codes.
foreach(page IN LISTS PAGES)
  get_filename_component(name "${page}" NAME)
  file(READ "${page}" text)
  string(REPLACE [[@BINDIR@]] "${full_BINDIR}" text "${text}")
  string(REPLACE [[@UNITDIR@]] "${unit_dir}" text "${text}")
  set(target "$ENV{DESTDIR}${full_MANDIR}/man1/${name}")
  message(STATUS "Installing: ${target}.gz")
  file(WRITE "${target}" "${text}")
  # gzip -9n: no name or time stamp, so that two installs give the same bytes.
  execute_process(COMMAND "${GZIP}" -9nf "${target}" RESULT_VARIABLE zipped ERROR_VARIABLE err)
  if(NOT zipped EQUAL 0)
    message(FATAL_ERROR "${GZIP} failed on ${target}: ${err}")
  endif()
  file(CHMOD "${target}.gz" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${target}.gz")
endforeach()
