# Where cmake --install puts the programs; the data beside them (man pages,
# completion, desktop entries, icons, MIME type, AppStream metainfo) is laid
# out by share/CMakeLists.txt with the names set here.
include(GNUInstallDirs)

# The Debian package's name, also the folder of its documents.
set(VQ2_PACKAGE_NAME corvane-vq2)
# Desktop file, AppStream component and icon names are "PREFIX.program".
set(VQ2_APP_ID_PREFIX org.corvane)
set(VQ2_KIVO_ID ${VQ2_APP_ID_PREFIX}.kivo)
set(VQ2_DISK_KIVO_ID ${VQ2_APP_ID_PREFIX}.disk_kivo)
set(VQ2_MIME_TYPE application/x-vq2-floppy-image)

install(TARGETS vq2 RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
foreach(program IN ITEMS KIVO disk_kivo)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()
