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
# file(INSTALL) puts DESTDIR in front of the absolute destination itself.
foreach(unit brelna@.service brelna@.timer)
  configure_file("${SOURCE_DIR}/${unit}.in" "${CMAKE_CURRENT_BINARY_DIR}/units/${unit}" @ONLY)
  file(INSTALL "${CMAKE_CURRENT_BINARY_DIR}/units/${unit}" DESTINATION "${unit_dir}"
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endforeach()
