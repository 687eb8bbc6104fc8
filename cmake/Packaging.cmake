# What `cmake --install` puts where, and the Debian package CPack makes of it:
#   cpack -G DEB   (from the build folder; scripts/package.sh does the whole job)
# Nothing of the tests, benchmarks or fuzz targets is installed.

# `cmake --install` and cpack install what is built, without building the tests first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)

set(VASK_PKG ${PROJECT_SOURCE_DIR}/packaging)
set(VASK_PKG_OUT ${PROJECT_BINARY_DIR}/packaging)

install(TARGETS vask vaskctl rack-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Relocations resolved and made read-only at start, as Debian's hardening asks; only the
# installed programs relink.
foreach(program vask vaskctl rack-sim)
  target_link_options(${program} PRIVATE LINKER:-z,relro LINKER:-z,now)
endforeach()

# Read-only assets, found by the programs at ../share/vask beside their folder.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/assets/ DESTINATION ${CMAKE_INSTALL_DATADIR}/vask
  PATTERN icons EXCLUDE)

# Desktop menu, icons, AppStream.
install(FILES ${VASK_PKG}/vask.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(size 48 64 128 256)
  install(FILES ${PROJECT_SOURCE_DIR}/assets/icons/vask-${size}.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME vask.png)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/assets/icons/vask.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
configure_file(${VASK_PKG}/vask.metainfo.xml.in ${VASK_PKG_OUT}/vask.metainfo.xml @ONLY)
install(FILES ${VASK_PKG_OUT}/vask.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The headless poller, installed disabled.
install(FILES ${VASK_PKG}/systemd/vask-poller.service DESTINATION lib/systemd/system)

# Copyright and changelog, compressed without a time stamp as Debian wants them.
configure_file(${VASK_PKG}/debian/changelog.in ${VASK_PKG_OUT}/changelog @ONLY)
add_custom_command(OUTPUT ${VASK_PKG_OUT}/changelog.gz
  COMMAND gzip -9nf -k ${VASK_PKG_OUT}/changelog
  DEPENDS ${VASK_PKG_OUT}/changelog
  VERBATIM)
add_custom_target(vask_changelog ALL DEPENDS ${VASK_PKG_OUT}/changelog.gz)
install(FILES ${VASK_PKG}/debian/copyright ${VASK_PKG_OUT}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Manual pages from each program's --help, when help2man is there (scripts/package.sh
# installs it); a package built without them would lack its manual.
find_program(HELP2MAN help2man)
if(HELP2MAN)
  set(manpages "")
  foreach(prog vask vaskctl rack-sim)
    if(prog STREQUAL "vask")
      set(what "armoury console for weapon racks")
    elseif(prog STREQUAL "vaskctl")
      set(what "command-line tool and headless poller of the armoury console")
    else()
      set(what "rack controller and fingerprint reader simulator")
    endif()
    set(page ${VASK_PKG_OUT}/man/${prog}.1.gz)
    add_custom_command(OUTPUT ${page}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${VASK_PKG_OUT}/man
      COMMAND sh -c "\"$0\" --no-info --section=1 --name=\"$1\" --output=\"$3.tmp\" \"$2\" && gzip -9n < \"$3.tmp\" > \"$3\" && rm -f \"$3.tmp\""
        ${HELP2MAN} ${what} $<TARGET_FILE:${prog}> ${page}
      DEPENDS ${prog}
      COMMENT "Manual page of ${prog}"
      VERBATIM)
    list(APPEND manpages ${page})
  endforeach()
  add_custom_target(manpages ALL DEPENDS ${manpages})
  install(FILES ${manpages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# The Debian package: vask_<version>_amd64.deb.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vask)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The VASK team")
set(CPACK_PACKAGE_CONTACT "VASK team <vask-team@example.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "armoury console for weapon racks with locked slots")
# Lines of the long description, kept under 80 columns for dpkg.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "VASK keeps the master data of an armoury, polls every weapon rack without"
  "pause, journals every taking and return, raises alarms and sends commands to"
  "the racks and their fingerprint readers."
  ""
  "The package holds the console (vask), the command-line tool and headless"
  "poller (vaskctl) with its systemd service, installed disabled, and a"
  "simulator of racks and readers (rack-sim) for training and demonstrations.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "VASK team <vask-team@example.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The poller's system user; the database drivers the programs load at run time.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser, libqt6sql6-sqlite")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "libqt6sql6-psql, postgresql-client")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${VASK_PKG}/debian/postinst ${VASK_PKG}/debian/prerm ${VASK_PKG}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
