# Linux build only: these tests start their servers in the test program.
if(WIN32)
  return()
endif()

# The in-test HTTP server of tests/support is cpp-httplib, which Debian ships
# as a shared library.
if(NOT TARGET PkgConfig::VEX_HTTPLIB)
  pkg_check_modules(VEX_HTTPLIB REQUIRED IMPORTED_TARGET GLOBAL cpp-httplib)
endif()
target_link_libraries(vextestsupport PUBLIC PkgConfig::VEX_HTTPLIB)

# The interrupted-download test kills a run of the file batch driver.
if(TARGET transfer_interrupted_download_test)
  add_dependencies(transfer_interrupted_download_test file_batch_driver)
endif()
