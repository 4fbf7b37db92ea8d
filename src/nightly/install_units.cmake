# Writes the unit files at install time, so that they name the programs where
# this install puts them (cmake --install --prefix ..., or the package's /usr).
# Given: SOURCE_DIR, BINDIR and LIBEXECDIR (relative to the prefix or absolute).
foreach(dir BINDIR LIBEXECDIR)
  if(IS_ABSOLUTE "${${dir}}")
    set(full_${dir} "${${dir}}")
  else()
    set(full_${dir} "${CMAKE_INSTALL_PREFIX}/${${dir}}")
  endif()
endforeach()
set(BRELNA "${full_BINDIR}/brelna")
set(BRELNA_RUN "${full_LIBEXECDIR}/brelna/brelna-run")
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
