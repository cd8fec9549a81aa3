# Linux build only: the section test reads ELF sections.
if(WIN32)
  return()
endif()

# The section test reads its own "buildinf" section and the program's.
vex_fill_buildinfo(buildinfo_build_info_section_test)
add_dependencies(buildinfo_build_info_section_test vexdownloader)
