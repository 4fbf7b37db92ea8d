# SPDX-License-Identifier: MIT
# Installing the programs, the units of the nightly run, the manual pages and
# the package's documents, and the Debian package.
#   cmake --install build --prefix /usr/local      (DESTDIR is honoured)
#   cpack --config build/CPackConfig.cmake          (brelna_<version>_<arch>.deb)
include(GNUInstallDirs)

install(TARGETS brelna RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
set(manual_pages man/brelna.1 man/brelna-run.1)
if(BRELNA_VIEW)
  install(TARGETS brelna-view RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  list(APPEND manual_pages man/brelna-view.1)
endif()
# The wrapper for schedulers, a command of its own with a manual page, and
# the systemd units that run it; the units are written at install time so
# that they name the installed programs.
install(TARGETS brelna-run RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The manual pages are written at install time as well, for the paths they
# name (@BINDIR@, @UNITDIR@), and compressed as Debian wants them: gzip -9n,
# without a name or time stamp, so that two builds give the same bytes.
find_program(GZIP_PROGRAM gzip REQUIRED)
list(TRANSFORM manual_pages PREPEND "${PROJECT_SOURCE_DIR}/" OUTPUT_VARIABLE manual_page_sources)
install(CODE "set(SOURCE_DIR \"${PROJECT_SOURCE_DIR}/src/nightly\")
  set(BINDIR \"${CMAKE_INSTALL_BINDIR}\")
  set(MANDIR \"${CMAKE_INSTALL_MANDIR}\")
  set(PAGES \"${manual_page_sources}\")
  set(GZIP \"${GZIP_PROGRAM}\")
  include(\"${PROJECT_SOURCE_DIR}/src/nightly/install_units.cmake\")")

# A stripping install (cmake --install --strip, and the package) also drops
# the sections that only record the tools, as Debian strips its programs.
set(installed_programs "${CMAKE_INSTALL_BINDIR}/brelna" "${CMAKE_INSTALL_BINDIR}/brelna-run")
if(BRELNA_VIEW)
  list(APPEND installed_programs "${CMAKE_INSTALL_BINDIR}/brelna-view")
endif()
install(CODE "set(PROGRAMS \"${installed_programs}\")
  set(STRIP \"${CMAKE_STRIP}\")
  include(\"${PROJECT_SOURCE_DIR}/cmake/strip_sections.cmake\")")

# The changelog goes out compressed in the same way.
set(compressed_dir ${CMAKE_BINARY_DIR}/compressed)
set(compressed_files "")
foreach(source packaging/changelog)
  get_filename_component(name ${source} NAME)
  set(output ${compressed_dir}/${name}.gz)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/${source} ${compressed_dir}/${name}
    COMMAND ${GZIP_PROGRAM} -9nf ${compressed_dir}/${name}
    DEPENDS ${PROJECT_SOURCE_DIR}/${source}
    COMMENT "Compressing ${source}"
    VERBATIM)
  list(APPEND compressed_files ${output})
endforeach()
add_custom_target(compressed-docs ALL DEPENDS ${compressed_files})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${compressed_dir}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
# What lintian reports of the package and is no fault of it, with the reason.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME brelna)

# The package holds both programs: it is made only in a build of the viewer.
if(NOT BRELNA_VIEW)
  return()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brelna)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Brelna maintainers <brelna@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "birth-month bulletin for a bulletin board, and its viewer")
# The extended description (the summary above is its synopsis), in lines of
# at most 80 characters.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "brelna reads a board's user file, counts the users by the month of their
birth and writes a colour bulletin; brelna@.timer runs it every night.
brelna-view shows such a bulletin at a terminal, as an HTML page or as a PNG
image.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Brelna maintainers <brelna@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6, libpng16-16, zlib1g")
# The PNG output draws with a code page 437 console font from this package.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "console-data")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
# The maintainer scripts: systemd reads the units anew after an install, an
# upgrade and a removal; a removal stops the boards' timers but keeps them
# enabled, an install starts the enabled ones again, a purge disables them.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/postinst ${PROJECT_SOURCE_DIR}/packaging/prerm
    ${PROJECT_SOURCE_DIR}/packaging/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

# The package is made from the normal build: a sanitizer build's programs,
# instrumented and built without the hardening flags, are never shipped.
if(BUILD_TESTING AND NOT BRELNA_SANITIZE)
  # The package the build makes, checked with lintian.
  find_program(LINTIAN_PROGRAM lintian)
  find_program(DPKG_DEB_PROGRAM dpkg-deb)
  add_test(NAME package_lintian
    COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR} -DBUILD_TYPE=${CMAKE_BUILD_TYPE} -DLINTIAN=${LINTIAN_PROGRAM}
            -DDPKG_DEB=${DPKG_DEB_PROGRAM} -P ${PROJECT_SOURCE_DIR}/packaging/package_test.cmake)
  set_tests_properties(package_lintian PROPERTIES TIMEOUT 300)
  # The maintainer scripts run by dpkg in a scratch root, and under systemd.
  add_test(NAME package_scripts
    COMMAND sh ${PROJECT_SOURCE_DIR}/packaging/maintainer_scripts_test.sh ${CMAKE_BINARY_DIR} ${CMAKE_CPACK_COMMAND})
  set_tests_properties(package_scripts PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
endif()
