# Windows build only: compile options that only the Windows build needs.
if(NOT WIN32)
  return()
endif()

# The group-ID code measures UTF-16 units with a test that can never be true
# for a 16-bit wchar_t (and is not needed there).
set_source_files_properties(${CMAKE_SOURCE_DIR}/src/config/destination_paths.cc
  TARGET_DIRECTORY vexcore PROPERTIES COMPILE_OPTIONS -Wno-type-limits)
