# The external crash handler, installed beside vexdownloader with its product
# version in the "hlrver" ELF section (on Windows in its version resource),
# and the programs the crash tests run.
set(HLR_PRODUCT_VERSION "2.2.0")

file(GLOB HLR_HANDLER_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/crash/handler/*.cc)
vex_platform_sources(HLR_HANDLER_SOURCES)
add_executable(hlrCrashHandler ${HLR_HANDLER_SOURCES})
target_compile_definitions(hlrCrashHandler PRIVATE HLR_PRODUCT_VERSION="${HLR_PRODUCT_VERSION}")
target_compile_options(hlrCrashHandler PRIVATE ${VEX_WARNINGS})
target_link_libraries(hlrCrashHandler PRIVATE vexcore)
add_dependencies(vexdownloader hlrCrashHandler)

if(VEX_BUILD_TESTS)
  set(crash_probe_source ${CMAKE_SOURCE_DIR}/tests/crash/probe/crash_probe.cc
      ${CMAKE_SOURCE_DIR}/tests/crash/probe/handler_wait_posix.cc ${CMAKE_SOURCE_DIR}/tests/crash/probe/handler_wait_win.cc
      ${CMAKE_SOURCE_DIR}/tests/crash/probe/zone_lock_posix.cc ${CMAKE_SOURCE_DIR}/tests/crash/probe/zone_lock_win.cc)
  vex_platform_sources(crash_probe_source)
  add_executable(crash_probe ${crash_probe_source})
  target_compile_options(crash_probe PRIVATE ${VEX_WARNINGS})
  target_link_libraries(crash_probe PRIVATE vexcore)

  # The same probe with a short hand-over wait, for the handler that never
  # gives the mutex back. Its own copy of the wait's definition replaces the
  # library's.
  add_executable(crash_probe_short_wait ${crash_probe_source} ${CMAKE_SOURCE_DIR}/src/crash/handover_wait.cc)
  target_compile_definitions(crash_probe_short_wait PRIVATE VEX_CRASH_HANDOVER_WAIT_MS=2000)
  target_compile_options(crash_probe_short_wait PRIVATE ${VEX_WARNINGS})
  target_link_libraries(crash_probe_short_wait PRIVATE vexcore)

  add_executable(crash_handler_standin ${CMAKE_SOURCE_DIR}/tests/crash/standin/handler_standin.cc
                                       ${CMAKE_SOURCE_DIR}/src/crash/handler/handler_options.cc)
  target_compile_options(crash_handler_standin PRIVATE ${VEX_WARNINGS})
  target_link_libraries(crash_handler_standin PRIVATE vexcore)
endif()
