# The .deb: cd build && cpack (or cpack --config build/CPackConfig.cmake).
# It holds what cmake --install lays out, under /usr, and the package's
# lintian overrides, which belong to no other install; its Depends are found
# by dpkg-shlibdeps from the programs' libraries.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${VQ2_PACKAGE_NAME})
set(CPACK_PACKAGE_VENDOR "Corvane VQ2 developers")
set(CPACK_PACKAGE_CONTACT ${VQ2_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "tools for Corvane VQ2 file systems on 1.44 MB floppy disks")
set(CPACK_PACKAGE_DESCRIPTION
    "The Corvane file system (type VQ2) keeps a boot sector that starts one
program, an allocation summary, a one-byte-per-sector allocation table and a
tree of directories and files, each one run of consecutive sectors, on 1.44
MB floppy media. This package makes and maintains it with KIVO, a desktop
program for VQ2 image files; disk_kivo, the same on floppy drive A: or B: or
an image file; and vq2, the command-line tool for scripts and terminals.")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION otherosfs)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${VQ2_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt finds its platform plugins at run time, so dpkg-shlibdeps cannot see
# them; without one the desktop programs do not start.
if(VQ2_BUILD_GUI)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS qt6-qpa-plugins)
endif()
# vq2 mount needs fusermount3 (libfuse itself is linked into vq2), and so
# does vq2 umount unless run as root. Everything else works without it, and
# fuse3 breaks the older fuse that other programs may still want, so it is
# recommended, not required.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS fuse3)

# One package of every component: what cmake --install lays out (the
# unnamed component) and the lintian overrides (share/CMakeLists.txt).
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL Unspecified lintian)

include(CPack)
