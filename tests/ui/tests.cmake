# The stalled-display tests run the window probe as a program of its own.
add_executable(window_probe ${CMAKE_SOURCE_DIR}/tests/ui/probe/window_probe.cc)
target_compile_options(window_probe PRIVATE ${VEX_WARNINGS})
target_link_libraries(window_probe PRIVATE vexcore)
if(TARGET ui_stalled_display_test)
  add_dependencies(ui_stalled_display_test window_probe)
endif()
# The Windows window test shows the program's own icon and tooltip: it
# carries the window's resources (icon 101, string 104, the manifest).
if(TARGET ui_progress_window_win_test)
  vex_add_window_resources(ui_progress_window_win_test ${CMAKE_SOURCE_DIR}/res/window_resources.rc)
endif()
# The tray icon's bus tests run the watcher stand-in of tools/.
if(TARGET ui_status_notifier_posix_test AND TARGET sni-watcher)
  add_dependencies(ui_status_notifier_posix_test sni-watcher)
endif()
