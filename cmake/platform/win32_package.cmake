# The Windows zip: vexdownloader.exe and hlrCrashHandler.exe side by side in
# one folder (the crash client starts the handler from its own folder), with
# the example configuration. `make package-windows` builds it.

install(TARGETS vexdownloader RUNTIME DESTINATION .)
if(TARGET hlrCrashHandler)
  install(TARGETS hlrCrashHandler RUNTIME DESTINATION .)
endif()
install(FILES ${CMAKE_SOURCE_DIR}/examples/vexconfig.json DESTINATION examples)

set(CPACK_GENERATOR "ZIP")
set(CPACK_PACKAGE_NAME "hollow-ridge-patch-downloader")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_SYSTEM_NAME "win64")
set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_NAME}-${CPACK_PACKAGE_VERSION}-${CPACK_SYSTEM_NAME}")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
include(CPack)

