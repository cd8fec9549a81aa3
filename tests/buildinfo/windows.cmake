# The PE section test reads its own "buildinf" section and the program's.
if(TARGET buildinfo_build_info_section_win_test)
  vex_fill_buildinfo(buildinfo_build_info_section_win_test)
  add_dependencies(buildinfo_build_info_section_win_test vexdownloader)
endif()
