# Installation and the Debian package: vexdownloader and hlrCrashHandler
# side by side, so the crash client finds its handler beside itself.
include(GNUInstallDirs)
set(VEX_INSTALL_DIR "lib/hollow-ridge-patch-downloader" CACHE STRING "Folder of the installed programs")

install(TARGETS vexdownloader RUNTIME DESTINATION ${VEX_INSTALL_DIR})
if(TARGET hlrCrashHandler)
  install(TARGETS hlrCrashHandler RUNTIME DESTINATION ${VEX_INSTALL_DIR})
endif()
install(CODE "file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  execute_process(COMMAND ${CMAKE_COMMAND} -E create_symlink
    ../${VEX_INSTALL_DIR}/vexdownloader
    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/vexdownloader\")")

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "hollow-ridge-patch-downloader")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "Hollow Ridge operations <ops@hollowridge.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Hollow Ridge Patch Downloader and its crash handler")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
include(CPack)
