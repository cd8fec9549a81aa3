# The section test reads its own "buildinf" section and the program's.
vex_fill_buildinfo(buildinfo_build_info_section_test)
add_dependencies(buildinfo_build_info_section_test vexdownloader)
