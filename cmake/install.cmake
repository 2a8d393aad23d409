# What an install puts on a machine besides the programs and their links
# (svadm_program installs those into P/bin):
#
#   /usr/lib/sa/actcol        the collector, at the fixed path actrep starts:
#                             a relative link to P/bin/actcol
#   P/share/man/man1, man8    every page in man/
#   P/lib/systemd/system      actcol.service, the daily collector
#   P/share/bash-completion/completions
#   P/share/doc/svadm         the collector's notes and a cron example
#
# All of it is the component "svadm", which is also what the Debian
# package holds.  The component "dailydir" sets up the daily files'
# directory, which the package's postinst makes instead: /var/adm/sa, and
# /usr/adm -> ../var/adm when there is no /usr/adm yet.
#
# `cmake --build build --target uninstall` removes what the install
# manifest lists and undoes the directory set-up where nothing is left
# in it.

set(SVADM_DIST ${CMAKE_SOURCE_DIR}/dist)

# Install-time helpers for what lies outside the prefix.  A directory or
# link that cannot be made (an install without root rights) leaves a
# warning saying what is missing, and the rest of the install goes on.
# svadm_install_dir(DIR) makes DIR; svadm_install_link(TARGET NAME) makes
# the symbolic link NAME to TARGET, with its directory, and sets
# svadm_made to whether it succeeded.
install(CODE [[
function(svadm_install_dir dir)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E make_directory "${dir}"
    RESULT_VARIABLE failed ERROR_VARIABLE why)
  if(failed)
    string(STRIP "${why}" why)
    message(WARNING "${dir} not made (${why}); make it as root")
  endif()
endfunction()
function(svadm_install_link target name)
  message(STATUS "Installing: ${name} -> ${target}")
  get_filename_component(dir "${name}" DIRECTORY)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E make_directory "${dir}"
    RESULT_VARIABLE failed ERROR_VARIABLE why)
  if(NOT failed)
    file(CREATE_LINK "${target}" "${name}" RESULT why SYMBOLIC)
    if(why STREQUAL "0")
      set(svadm_made TRUE PARENT_SCOPE)
      return()
    endif()
  endif()
  string(STRIP "${why}" why)
  message(WARNING "${name} not made (${why}); make it as root: ln -s ${target} ${name}")
  set(svadm_made FALSE PARENT_SCOPE)
endfunction()
]] ALL_COMPONENTS)

# flpinit carries the path of format from the prefix configured; an
# install elsewhere (--prefix) leaves it without its formatter.
install(CODE "set(svadm_configured \"${CMAKE_INSTALL_PREFIX}\")")
install(CODE [[
if(NOT CMAKE_INSTALL_PREFIX STREQUAL svadm_configured)
  message(WARNING "svadm was configured for the prefix ${svadm_configured}, and its flpinit "
    "starts format from there; for ${CMAKE_INSTALL_PREFIX} configure with "
    "-DCMAKE_INSTALL_PREFIX=${CMAKE_INSTALL_PREFIX} and build again.")
endif()
]])

# actrep's live mode starts /usr/lib/sa/actcol.  The link is relative and
# reckoned from the prefix the install is made to (--prefix included),
# so that a staged install starts its own collector.
install(CODE "set(svadm_bindir \"${CMAKE_INSTALL_BINDIR}\")")
install(CODE [[
if(NOT IS_ABSOLUTE "${svadm_bindir}")
  set(svadm_bindir "${CMAKE_INSTALL_PREFIX}/${svadm_bindir}")
endif()
get_filename_component(svadm_bindir "${svadm_bindir}" ABSOLUTE)
file(RELATIVE_PATH svadm_to /usr/lib/sa "${svadm_bindir}/actcol")
svadm_install_link("${svadm_to}" "$ENV{DESTDIR}/usr/lib/sa/actcol")
if(svadm_made)
  # The manifest names what was installed as it is on the machine, as
  # file(INSTALL) enters it: without DESTDIR.
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES /usr/lib/sa/actcol)
endif()
]])

# The programs use /usr/adm/sa; on a Linux whose /usr may be read-only the
# files live in /var/adm/sa, reached through /usr/adm -> ../var/adm, the
# old System V way.  An /usr/adm that exists already is left as it is.
# The daily directory is no file of the install (so not in the manifest):
# uninstall, like the package's postrm, takes it away only when empty.
install(CODE [[
message(STATUS "Installing: $ENV{DESTDIR}/var/adm/sa")
svadm_install_dir("$ENV{DESTDIR}/var/adm/sa")
if(NOT EXISTS "$ENV{DESTDIR}/usr/adm" AND NOT IS_SYMLINK "$ENV{DESTDIR}/usr/adm")
  svadm_install_link(../var/adm "$ENV{DESTDIR}/usr/adm")
endif()
]] COMPONENT dailydir)

# Manual pages: every page in man/, link pages (symbolic links to the
# page that describes them) included.
file(GLOB SVADM_MAN1 CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/man/*.1)
file(GLOB SVADM_MAN8 CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/man/*.8)
install(FILES ${SVADM_MAN1} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${SVADM_MAN8} DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)

# The daily collector as a systemd service (enabled by the administrator,
# never by the install), and the same for cron as an example.
install(FILES ${SVADM_DIST}/actcol.service DESTINATION lib/systemd/system)
install(FILES ${CMAKE_SOURCE_DIR}/docs/collect.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${SVADM_DIST}/actcol.cron DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# Bash completion: bash-completion loads a command's file by the command's
# name, so each name is a link to the file that serves its family.
set(SVADM_COMPLETIONS ${CMAKE_BINARY_DIR}/completions)
file(MAKE_DIRECTORY ${SVADM_COMPLETIONS})
foreach(family IN ITEMS
    "actrep;cpuactrep;mpactrep;qelactrep;actexport;actcol"
    "flpcopy;flptype;flplist;flpview;flpnewfold;flperase;flpunfold;flpinit")
  list(POP_FRONT family file)
  configure_file(${SVADM_DIST}/completion/${file} ${SVADM_COMPLETIONS}/${file} COPYONLY)
  set(names ${SVADM_COMPLETIONS}/${file})
  foreach(name ${family})
    file(CREATE_LINK ${file} ${SVADM_COMPLETIONS}/${name} SYMBOLIC)
    list(APPEND names ${SVADM_COMPLETIONS}/${name})
  endforeach()
  install(FILES ${names} DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
endforeach()

add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -DMANIFEST=${CMAKE_BINARY_DIR}/install_manifest.txt
    -P ${CMAKE_SOURCE_DIR}/cmake/uninstall.cmake
  COMMENT "Removing what the install put in place"
  VERBATIM)
