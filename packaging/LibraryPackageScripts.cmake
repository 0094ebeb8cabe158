# SPDX-License-Identifier: GPL-3.0-or-later
# Run by cpack once the packages are made, for what the CPack of CMake 3.25
# cannot say itself about the library's packages (CPACK_KESTRO_LIBRARY_PACKAGES):
# - it gives a package that holds a shared library a postinst and a postrm
#   that call ldconfig, which Debian replaced by the ldconfig trigger the
#   package activates (debian/triggers), and lintian warns about them: they
#   are taken out again, and a script that does anything else stops the build;
# - it writes no Multi-Arch field: the library and its development files,
#   all in the architecture's own folders or the same on every architecture,
#   are Multi-Arch: same, so that two architectures' can be installed at once.
find_program(DPKG_DEB dpkg-deb REQUIRED)
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name ${deb} NAME)
  string(REGEX REPLACE "_.*" "" package ${name})
  if(NOT package IN_LIST CPACK_KESTRO_LIBRARY_PACKAGES)
    continue()
  endif()
  set(tree ${deb}.tree)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND ${DPKG_DEB} --raw-extract ${deb} ${tree} COMMAND_ERROR_IS_FATAL ANY)
  foreach(script postinst postrm)
    if(EXISTS ${tree}/DEBIAN/${script})
      file(READ ${tree}/DEBIAN/${script} text)
      string(REGEX REPLACE "\n+" "\n" lines "${text}")
      if(NOT lines MATCHES "^#!/bin/sh\nset -e\nif [^\n]*; then\n\tldconfig\nfi\n$")
        message(FATAL_ERROR "${name}: its ${script} does more than call ldconfig:\n${text}")
      endif()
      file(REMOVE ${tree}/DEBIAN/${script})
    endif()
  endforeach()
  file(READ ${tree}/DEBIAN/control control)
  string(STRIP "${control}" control)
  file(WRITE ${tree}/DEBIAN/control "${control}\nMulti-Arch: same\n")
  execute_process(COMMAND ${DPKG_DEB} --root-owner-group --build ${tree} ${deb} OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${tree})
endforeach()
