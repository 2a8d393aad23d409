# The kernel check, the kernel namelist and the vector names of section j.
add_library(svadm_kernel STATIC
  ${CMAKE_CURRENT_LIST_DIR}/kcheck.cpp
  ${CMAKE_CURRENT_LIST_DIR}/namelist.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vecname.cpp
)
target_include_directories(svadm_kernel PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(svadm_kernel PUBLIC svadm_platform)
