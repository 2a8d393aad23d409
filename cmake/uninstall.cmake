# Takes away what an install put in place (the target "uninstall" runs it):
# every file and link the install manifest lists, then svadm's own
# directories once they are empty, and the daily files' directory set-up
# (/var/adm/sa, /usr/adm -> ../var/adm) when no file is left in it.  Daily
# activity files are never removed.
#
#   cmake -DMANIFEST=build/install_manifest.txt -P cmake/uninstall.cmake
#
# DESTDIR, when set, is the stage the install was made to.

if(NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "${MANIFEST} not found: nothing has been installed from this build")
endif()

# Removes DIR when it holds nothing.
function(removeempty dir)
  file(GLOB left LIST_DIRECTORIES true "${dir}/*")
  if(IS_DIRECTORY "${dir}" AND NOT IS_SYMLINK "${dir}" AND NOT left)
    message(STATUS "Removing: ${dir}")
    file(REMOVE_RECURSE "${dir}")
  endif()
endfunction()

file(STRINGS "${MANIFEST}" files)
set(dirs "")
foreach(f IN LISTS files)
  # The manifest names the files without DESTDIR.
  set(f "$ENV{DESTDIR}${f}")
  if(EXISTS "${f}" OR IS_SYMLINK "${f}")
    message(STATUS "Removing: ${f}")
    file(REMOVE "${f}")
    if(EXISTS "${f}" OR IS_SYMLINK "${f}")
      message(FATAL_ERROR "cannot remove ${f}")
    endif()
  endif()
  get_filename_component(d "${f}" DIRECTORY)
  if(d MATCHES "/doc/svadm(/examples)?$")
    list(APPEND dirs "${d}")
  endif()
endforeach()
list(REMOVE_DUPLICATES dirs)
list(SORT dirs ORDER DESCENDING)
foreach(d IN LISTS dirs ITEMS "$ENV{DESTDIR}/usr/lib/sa")
  removeempty("${d}")
endforeach()

# The collector's lock is no data; with it gone an unused daily directory
# is empty.
set(sa "$ENV{DESTDIR}/var/adm/sa")
file(GLOB left LIST_DIRECTORIES true "${sa}/*")
if(left STREQUAL "${sa}/actcol.lock")
  file(REMOVE "${sa}/actcol.lock")
endif()
removeempty("${sa}")
removeempty("$ENV{DESTDIR}/var/adm")
if(IS_SYMLINK "$ENV{DESTDIR}/usr/adm" AND NOT EXISTS "$ENV{DESTDIR}/var/adm")
  file(READ_SYMLINK "$ENV{DESTDIR}/usr/adm" to)
  if(to STREQUAL "../var/adm")
    message(STATUS "Removing: $ENV{DESTDIR}/usr/adm")
    file(REMOVE "$ENV{DESTDIR}/usr/adm")
  endif()
endif()
