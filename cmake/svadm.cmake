# Build helpers shared by every subsystem.

set(SVADM_BINDIR ${CMAKE_BINARY_DIR}/bin)

# Everything installed is the component "svadm" unless it says otherwise
# (cmake/install.cmake).
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME svadm)

# Where an installed flpinit finds the formatter it starts: a fixed path,
# like the programs' others taken under SVADM_ROOT when that is set.
set(SVADM_FORMAT ${CMAKE_INSTALL_FULL_BINDIR}/format)

# svadm_program(NAME SOURCES src... [LIBS lib...] [LINKS name...])
#
# Builds one program into build/bin, with its second invocation names as
# symbolic links beside it, and installs the program and its links (the
# links as links, so that they are entries of the install manifest and
# of the package like the program).
function(svadm_program name)
  cmake_parse_arguments(P "" "" "SOURCES;LIBS;LINKS" ${ARGN})
  add_executable(${name} ${P_SOURCES})
  target_link_libraries(${name} PRIVATE ${P_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${SVADM_BINDIR})
  install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  foreach(link ${P_LINKS})
    add_custom_command(TARGET ${name} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E create_symlink ${name} ${SVADM_BINDIR}/${link}
      VERBATIM)
    install(FILES ${SVADM_BINDIR}/${link} DESTINATION ${CMAKE_INSTALL_BINDIR})
  endforeach()
endfunction()

# svadm_tool(NAME SOURCES src... [LIBS lib...])
#
# A helper program of the project's own (sample-data generators and the
# like) that is not installed; it lands in build/tools.
set(SVADM_TOOLDIR ${CMAKE_BINARY_DIR}/tools)
function(svadm_tool name)
  cmake_parse_arguments(P "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${P_SOURCES})
  target_link_libraries(${name} PRIVATE ${P_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${SVADM_TOOLDIR})
endfunction()
