# vex_platform_sources(<list>): keeps in <list> only the files of this
# platform. A file of src/platform/<other platform>/ and a file named
# *_<other platform>.cc anywhere (a program's own platform part beside its
# portable parts) are dropped.
function(vex_platform_sources list_var)
  set(files ${${list_var}})
  if(VEX_PLATFORM STREQUAL "win32")
    set(other_dir posix)
    set(other_suffix _posix)
  else()
    set(other_dir win32)
    set(other_suffix _win)
  endif()
  list(FILTER files EXCLUDE REGEX "/src/platform/${other_dir}/")
  list(FILTER files EXCLUDE REGEX "${other_suffix}\\.cc$")
  set(${list_var} ${files} PARENT_SCOPE)
endfunction()
