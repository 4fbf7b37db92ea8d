# Installs the build into a fresh root beside a copy of the system's own units
# and has systemd-analyze verify an instance of both units there, for the
# package's prefix and for a local one: no error and no warning, and the
# service runs the wrapper and brelna where this install put them.
# Run as: cmake -DBUILD_DIR=... -DSYSTEMD_ANALYZE=... -P units_test.cmake
if(NOT SYSTEMD_ANALYZE)
  message(FATAL_ERROR "systemd-analyze is not installed: run scripts/setup")
endif()
include("${CMAKE_CURRENT_LIST_DIR}/../../../cmake/fresh_dir.cmake")
set(failures "")
foreach(prefix /usr /usr/local)
  fresh_dir(root units)
  file(MAKE_DIRECTORY "${root}/usr/lib/systemd")
  file(COPY /usr/lib/systemd/system DESTINATION "${root}/usr/lib/systemd")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${root} ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
    RESULT_VARIABLE installed OUTPUT_VARIABLE install_out ERROR_VARIABLE install_err)
  if(NOT installed EQUAL 0)
    string(APPEND failures "${prefix}: cmake --install failed (${installed}):\n${install_out}${install_err}\n")
  endif()

  # The board in /srv/bbs, as systemd-escape -p names it.
  execute_process(
    COMMAND ${SYSTEMD_ANALYZE} verify --man=no --root=${root} brelna@srv-bbs.service brelna@srv-bbs.timer
    RESULT_VARIABLE verified OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT verified EQUAL 0 OR NOT "${out}${err}" STREQUAL "")
    string(APPEND failures "${prefix}: systemd-analyze verify (${verified}):\n${out}${err}\n")
  endif()

  if(prefix STREQUAL "/usr")
    set(unit_dir "/lib/systemd/system")
  else()
    set(unit_dir "${prefix}/lib/systemd/system")
  endif()
  set(service "${root}${unit_dir}/brelna@.service")
  if(NOT EXISTS "${service}" OR NOT EXISTS "${root}${unit_dir}/brelna@.timer")
    string(APPEND failures "${prefix}: the units are not in ${unit_dir}\n")
  else()
    file(STRINGS "${service}" exec REGEX "^ExecStart=")
    set(wanted "ExecStart=${prefix}/libexec/brelna/brelna-run --as-owner --keep-bulletin ${prefix}/bin/brelna")
    if(NOT exec STREQUAL wanted)
      string(APPEND failures "${prefix}: the service says '${exec}', not '${wanted}'\n")
    endif()
    foreach(program ${prefix}/libexec/brelna/brelna-run ${prefix}/bin/brelna)
      execute_process(COMMAND test -f "${root}${program}" -a -x "${root}${program}" RESULT_VARIABLE missing)
      if(NOT missing EQUAL 0)
        string(APPEND failures "${prefix}: the service names ${program}, which is not installed\n")
      endif()
    endforeach()
  endif()
  file(REMOVE_RECURSE "${root}")
endforeach()
if(NOT failures STREQUAL "")
  message(FATAL_ERROR "${failures}")
endif()
message(STATUS "brelna@.service and brelna@.timer verified for /usr and /usr/local")
