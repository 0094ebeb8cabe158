# SPDX-License-Identifier: GPL-3.0-or-later
# The Debian package (cpack -G DEB): one package with the programs, the
# library and its development files, as bench machines install it.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestro)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "The Kestro developers <kestro@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "host software of the Kestro USB programmer for serial memory chips")
set(CPACK_PACKAGE_DESCRIPTION
    "Kestro_QX reads, writes, erases, blank-checks and verifies 25-series SPI NOR\n\
flash and 24Cxx I2C EEPROM chips in the ZIF socket of a Kestro USB\n\
programmer, with a hex view of the data, the socket's wiring modes, a socket\n\
self-test and a small chip table. The kestro command does the same chip\n\
operations from scripts, on many programmers at once, and kestro-sim serves\n\
a simulated programmer for training and tests. The Vantu library, with its\n\
header, pkg-config file and CMake package, finds the programmers and moves\n\
their bytes.")
# The tree the package holds is the one `cmake --install` makes with this
# prefix; configure with -DCMAKE_INSTALL_PREFIX=/usr for a package.
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libVantu.so.1 is in the package itself.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/library)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_SOURCE_DIR}/debian/postinst ${CMAKE_CURRENT_SOURCE_DIR}/debian/postrm
    ${CMAKE_CURRENT_SOURCE_DIR}/debian/triggers)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
