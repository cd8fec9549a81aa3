# The handler's own sources are not part of the core library.
if(TARGET crash_handler_options_test)
  target_sources(crash_handler_options_test PRIVATE ${CMAKE_SOURCE_DIR}/src/crash/handler/handler_options.cc)
endif()
# The crash process tests run the probes, the handler, its stand-in and the
# downloader; the others read the handler's version or start the stand-in.
if(TARGET crash_crash_process_win_test)
  add_dependencies(crash_crash_process_win_test crash_probe crash_probe_short_wait crash_handler_standin
                   hlrCrashHandler vexdownloader)
endif()
foreach(target crash_handler_version_test crash_handover_services_win_test)
  if(TARGET ${target})
    add_dependencies(${target} hlrCrashHandler crash_handler_standin)
  endif()
endforeach()
