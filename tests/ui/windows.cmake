# The window test shows the program's own icon and tooltip: it carries the
# window's resources (icon 101, string 104, the common-controls manifest).
if(TARGET ui_progress_window_win_test)
  vex_add_window_resources(ui_progress_window_win_test ${CMAKE_SOURCE_DIR}/res/window_resources.rc)
endif()
