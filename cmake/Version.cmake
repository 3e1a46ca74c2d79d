# vq2/version.h: the project's VERSION for the programs, generated into the
# build tree so that the number is written in one place only.
configure_file(${CMAKE_CURRENT_LIST_DIR}/version.h.in
               ${CMAKE_BINARY_DIR}/generated/vq2/version.h @ONLY)
add_library(vq2_version INTERFACE)
target_include_directories(vq2_version INTERFACE
                           ${CMAKE_BINARY_DIR}/generated)
