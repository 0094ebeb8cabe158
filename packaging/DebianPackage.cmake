# SPDX-License-Identifier: GPL-3.0-or-later
# The Debian packages (cpack -G DEB), split as Debian splits a shared library:
# libvantu1 the library, libvantu-dev what programs build against it with,
# kestro the programs and everything else, on the library of the same version.
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_PACKAGE_NAME kestro)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${KESTRO_CONTACT})
set(CPACK_PACKAGE_HOMEPAGE_URL ${KESTRO_HOMEPAGE})
# One source, so that lintian sees the three as one group (the library's
# development link is looked for in the -dev package).
set(CPACK_DEBIAN_PACKAGE_SOURCE kestro)
# The tree the packages hold is the one `cmake --install` makes with this
# prefix; configure with -DCMAKE_INSTALL_PREFIX=/usr for the packages.
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libVantu.so.1 is not installed on the build machine: dpkg-shlibdeps finds it
# in the build tree, and the programs' package names its package itself.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/library)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# Each description starts with its package's own summary line.
set(CPACK_DEBIAN_KESTRO_PACKAGE_NAME kestro)
set(CPACK_DEBIAN_KESTRO_PACKAGE_SECTION electronics)
set(CPACK_COMPONENT_KESTRO_DEPENDS libvantu1)
set(CPACK_DEBIAN_KESTRO_DESCRIPTION
    "host software of the Kestro USB programmer for serial memory chips\n\
Kestro_QX reads, writes, erases, blank-checks and verifies 25-series SPI NOR\n\
flash and 24Cxx I2C EEPROM chips in the ZIF socket of a Kestro USB\n\
programmer, with a hex view of the data, the socket's wiring modes, a socket\n\
self-test and a small chip table. The kestro command does the same chip\n\
operations from scripts, on many programmers at once, and kestro-sim serves\n\
a simulated programmer for training and tests.")
set(CPACK_DEBIAN_KESTRO_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_SOURCE_DIR}/debian/postinst ${CMAKE_CURRENT_SOURCE_DIR}/debian/postrm)

set(CPACK_DEBIAN_LIBVANTU1_PACKAGE_NAME libvantu1)
set(CPACK_DEBIAN_LIBVANTU1_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIBVANTU1_DESCRIPTION
    "library for Kestro USB programmers of serial memory chips\n\
Vantu finds the Kestro USB programmers plugged into the machine, opens them\n\
and moves bytes over their pipes. The kestro programs use it; other programs\n\
may too.\n\
.\n\
This package holds the shared library.")
set(CPACK_DEBIAN_LIBVANTU1_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_SOURCE_DIR}/debian/triggers)

set(CPACK_DEBIAN_LIBVANTU-DEV_PACKAGE_NAME libvantu-dev)
set(CPACK_DEBIAN_LIBVANTU-DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_LIBVANTU-DEV_DEPENDS libvantu1)
set(CPACK_DEBIAN_LIBVANTU-DEV_DESCRIPTION
    "library for Kestro USB programmers of serial memory chips - development files\n\
Vantu finds the Kestro USB programmers plugged into the machine, opens them\n\
and moves bytes over their pipes. The kestro programs use it; other programs\n\
may too.\n\
.\n\
This package holds what a program builds against the library with: the\n\
header Vantu.h, the libVantu.so link, the pkg-config file vantu.pc and the\n\
CMake package Vantu.")

set(CPACK_KESTRO_LIBRARY_PACKAGES libvantu1 libvantu-dev)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_SOURCE_DIR}/LibraryPackageScripts.cmake)
include(CPack)
