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
# Each install writes its own copies (installs may run side by side); file(INSTALL)
# puts DESTDIR in front of the absolute destination itself.
string(RANDOM LENGTH 12 tag)
set(staging "${CMAKE_CURRENT_BINARY_DIR}/brelna-units-${tag}")
foreach(unit brelna@.service brelna@.timer)
  configure_file("${SOURCE_DIR}/${unit}.in" "${staging}/${unit}" @ONLY)
  file(INSTALL "${staging}/${unit}" DESTINATION "${unit_dir}"
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endforeach()
file(REMOVE_RECURSE "${staging}")
