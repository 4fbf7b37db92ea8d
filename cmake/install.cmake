# Installing the two programs and their manual pages, and the Debian package.
#   cmake --install build --prefix /usr/local      (DESTDIR is honoured)
#   cpack --config build/CPackConfig.cmake          (brelna_<version>_<arch>.deb)
include(GNUInstallDirs)

install(TARGETS brelna brelna-view RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The wrapper for schedulers, and the systemd units that run it; the units are
# written at install time so that they name the installed programs.
install(TARGETS brelna-run RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/brelna)
install(CODE "set(SOURCE_DIR \"${PROJECT_SOURCE_DIR}/src/nightly\")
  set(BINDIR \"${CMAKE_INSTALL_BINDIR}\")
  set(LIBEXECDIR \"${CMAKE_INSTALL_LIBEXECDIR}\")
  include(\"${PROJECT_SOURCE_DIR}/src/nightly/install_units.cmake\")")
install(FILES ${PROJECT_SOURCE_DIR}/man/brelna.1 ${PROJECT_SOURCE_DIR}/man/brelna-view.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brelna)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Brelna maintainers <brelna@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "birth-month bulletin for a bulletin board, and its viewer")
set(CPACK_PACKAGE_DESCRIPTION
    "brelna reads a board's user file, counts the users by the month of their birth and writes a colour bulletin. brelna-view shows such a bulletin at a terminal, as an HTML page or as a PNG image.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Brelna maintainers <brelna@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6, libpng16-16, zlib1g")
# The PNG output draws with a code page 437 console font from this package.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "console-data")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
include(CPack)
