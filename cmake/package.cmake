# The Debian package: `cpack -G DEB` in the build directory (or
# scripts/package) makes svadm_VERSION_ARCH.deb.
#
# It holds exactly the install's component "svadm" (cmake/install.cmake),
# under the prefix the build was configured with, since flpinit carries
# the path of format from that prefix: configure with
# -DCMAKE_INSTALL_PREFIX=/usr for a package of the system's own.  Its
# postinst makes the daily files' directory in the place of the component
# "dailydir" and enables nothing.

set(CPACK_PACKAGE_NAME svadm)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "svadm maintainers <svadm@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "System V administration utilities: activity reports, DOS floppies, modem probe")
set(CPACK_PACKAGE_DESCRIPTION "actrep (also cpuactrep, mpactrep, qelactrep) reports system activity from
daily activity files or live, actexport writes its figures as CSV,
JSON, OpenMetrics, a node exporter textfile or an SVG plot, and actcol
collects them from /proc;
flpcopy, flptype, flplist/flpview, flpnewfold, flperase/flpunfold and
flpinit work on DOS (FAT12/FAT16) floppies and disk images without
mounting them; mdmprobe probes a serial modem under uucp locks; luidreq
is the client of the login-user-id daemon.")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};svadm;svadm;/")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends from the programs' shared libraries (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# format runs fdformat on a real floppy drive; disk images need nothing.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS util-linux-extra)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${CMAKE_SOURCE_DIR}/dist/debian/postinst
  ${CMAKE_SOURCE_DIR}/dist/debian/prerm
  ${CMAKE_SOURCE_DIR}/dist/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)

include(CPack)
