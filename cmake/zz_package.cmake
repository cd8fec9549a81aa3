# Installation: vexdownloader and hlrCrashHandler side by side (the crash
# client looks for its handler beside its own executable), a link in bin/,
# the manual pages and the example configuration. The Debian package
# (debian/, `make package`) ships exactly this; there is no other package
# path, so every package passes the test-key guard of gvs_keys.cmake.
# The Windows program ships as a zip instead (cmake/platform/win32_package.cmake).
if(WIN32)
  include(${CMAKE_SOURCE_DIR}/cmake/platform/win32_package.cmake)
  return()
endif()
include(GNUInstallDirs)
set(VEX_PACKAGE_NAME "hollow-ridge-patch-downloader")
set(VEX_INSTALL_DIR "${CMAKE_INSTALL_LIBEXECDIR}/${VEX_PACKAGE_NAME}" CACHE STRING "Folder of the installed programs")

install(TARGETS vexdownloader RUNTIME DESTINATION ${VEX_INSTALL_DIR})
if(TARGET hlrCrashHandler)
  install(TARGETS hlrCrashHandler RUNTIME DESTINATION ${VEX_INSTALL_DIR})
endif()
file(RELATIVE_PATH VEX_BIN_TO_PROGRAM "/${CMAKE_INSTALL_BINDIR}" "/${VEX_INSTALL_DIR}/vexdownloader")
install(CODE "file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  file(CREATE_LINK ${VEX_BIN_TO_PROGRAM}
    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/vexdownloader\" SYMBOLIC)")

# Manual pages: the sources carry the versions as placeholders.
set(VEX_VERSION "${PROJECT_VERSION}")
set(HLR_VERSION "${HLR_PRODUCT_VERSION}")
foreach(page vexdownloader hlrCrashHandler)
  configure_file(${CMAKE_SOURCE_DIR}/man/${page}.1.in ${CMAKE_BINARY_DIR}/man/${page}.1 @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/man/${page}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

install(FILES ${CMAKE_SOURCE_DIR}/examples/vexconfig.json
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${VEX_PACKAGE_NAME}/examples)
