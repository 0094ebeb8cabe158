# SPDX-License-Identifier: GPL-3.0-or-later
# Run by cpack once the packages are made. CPack gives the package of a shared
# library a postinst and a postrm that call ldconfig; Debian has replaced such
# calls by the ldconfig trigger the library's package activates
# (debian/triggers), and lintian warns about them. They are taken out of the
# library's package again; a script that does anything else stops the build.
find_program(DPKG_DEB dpkg-deb REQUIRED)
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name ${deb} NAME)
  if(NOT name MATCHES "^${CPACK_DEBIAN_LIBVANTU1_PACKAGE_NAME}_")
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
  execute_process(COMMAND ${DPKG_DEB} --root-owner-group --build ${tree} ${deb} OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${tree})
endforeach()
