# The crash process tests run the probe, the handler and its stand-in.
if(TARGET crash_crash_process_test)
  add_dependencies(crash_crash_process_test crash_probe crash_probe_short_wait crash_handler_standin hlrCrashHandler
                   vexdownloader)
endif()
# The library test reads the version of the handler built beside it.
if(TARGET crash_crash_library_test)
  add_dependencies(crash_crash_library_test hlrCrashHandler)
endif()
# The handler's own sources are not part of the core library.
if(TARGET crash_handler_options_test)
  target_sources(crash_handler_options_test PRIVATE ${CMAKE_SOURCE_DIR}/src/crash/handler/handler_options.cc)
endif()
if(TARGET crash_handler_report_test)
  target_sources(crash_handler_report_test PRIVATE ${CMAKE_SOURCE_DIR}/src/crash/handler/crash_report.cc)
endif()
# The version test reads the handler built beside it.
if(TARGET crash_handler_version_test)
  add_dependencies(crash_handler_version_test hlrCrashHandler)
endif()
# The Windows crash process tests run the probes, the handler, its stand-in
# and the downloader; the hand-over services test starts the stand-in.
if(TARGET crash_crash_process_win_test)
  add_dependencies(crash_crash_process_win_test crash_probe crash_probe_short_wait crash_handler_standin
                   hlrCrashHandler vexdownloader)
  # It waits for a handler as the probe does.
  target_sources(crash_crash_process_win_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/crash/probe/handler_wait_win.cc)
endif()
if(TARGET crash_handover_services_win_test)
  add_dependencies(crash_handover_services_win_test crash_handler_standin)
endif()
# The test that fills Wine's server with thousands of foreign mutex names
# runs alone: the hand-over timing of the other whole-process tests would
# suffer beside it. Its name exists only once ctest has read the discovered
# tests (see tests/support/tests.cmake).
if(TARGET crash_crash_process_win_test)
  set(vex_serial_script ${CMAKE_CURRENT_BINARY_DIR}/crash_serial_tests.cmake)
  file(WRITE ${vex_serial_script}
    "if(crash_crash_process_win_test_TESTS)\n"
    "  set_tests_properties(CrashProcessWin.NamesSomeoneElseMadeAreSkipped PROPERTIES RUN_SERIAL TRUE)\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${vex_serial_script})
endif()
