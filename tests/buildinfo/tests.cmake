# The section tests read their own "buildinf" section and the program's:
# the ELF sections of the Linux build, the PE sections of the Windows one.
foreach(target buildinfo_build_info_section_test buildinfo_build_info_section_win_test)
  if(TARGET ${target})
    vex_fill_buildinfo(${target})
    add_dependencies(${target} vexdownloader)
  endif()
endforeach()
