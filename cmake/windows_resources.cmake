# The Windows programs' resources, compiled by windres: vexdownloader.exe
# gets the tray icon 101, the string table, the common-controls manifest and
# its version; hlrCrashHandler.exe its version (product version 2.2.0, which
# the downloader checks). The icon is made from res/icon_101.xpm and the
# string table from res/string_table.inc, the Linux build's own sources.
if(NOT WIN32)
  return()
endif()

enable_language(RC)
find_program(VEX_CONVERT NAMES convert REQUIRED)

set(VEX_RES_DIR ${VEX_GENERATED_DIR}/res)
file(MAKE_DIRECTORY ${VEX_RES_DIR})

string(REPLACE "." ";" hlr_version_parts "${HLR_PRODUCT_VERSION}")
list(GET hlr_version_parts 0 HLR_VERSION_MAJOR)
list(GET hlr_version_parts 1 HLR_VERSION_MINOR)
list(GET hlr_version_parts 2 HLR_VERSION_BUILD)
configure_file(${CMAKE_SOURCE_DIR}/res/version_numbers.h.in ${VEX_RES_DIR}/version_numbers.h @ONLY)

# { 104, L"text" } rows become a STRINGTABLE.
file(STRINGS ${CMAKE_SOURCE_DIR}/res/string_table.inc string_rows REGEX "^{[0-9]+, L\".*\"},")
set(string_table "STRINGTABLE\nBEGIN\n")
foreach(row IN LISTS string_rows)
  string(REGEX REPLACE "^{([0-9]+), L(\".*\")},.*$" "  \\1, L\\2\n" entry "${row}")
  string(APPEND string_table "${entry}")
endforeach()
string(APPEND string_table "END\n")
file(CONFIGURE OUTPUT ${VEX_RES_DIR}/string_table.rc CONTENT "${string_table}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/res/string_table.inc)

# 16 x 16 as drawn, and 32 x 32 for larger tray icons.
add_custom_command(OUTPUT ${VEX_RES_DIR}/icon_101.ico
  COMMAND ${VEX_CONVERT} ${CMAKE_SOURCE_DIR}/res/icon_101.xpm ( -clone 0 -scale 32x32 ) ${VEX_RES_DIR}/icon_101.ico
  DEPENDS ${CMAKE_SOURCE_DIR}/res/icon_101.xpm
  COMMENT "Making the tray icon"
  VERBATIM)
add_custom_target(vex_window_icon DEPENDS ${VEX_RES_DIR}/icon_101.ico)

set(vex_window_resource_files
  ${VEX_RES_DIR}/icon_101.ico ${VEX_RES_DIR}/string_table.rc ${CMAKE_SOURCE_DIR}/res/vexdownloader.manifest
  ${CMAKE_SOURCE_DIR}/res/window_resources.rc)

# Links the window's resources into `target` (the downloader, and the tests
# that open its window).
function(vex_add_window_resources target rc_file)
  target_sources(${target} PRIVATE ${rc_file})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/res ${VEX_RES_DIR})
  set_source_files_properties(${rc_file} TARGET_DIRECTORY ${target} PROPERTIES
    OBJECT_DEPENDS "${vex_window_resource_files};${VEX_RES_DIR}/version_numbers.h;${CMAKE_SOURCE_DIR}/res/version_info.rc")
  add_dependencies(${target} vex_window_icon)
endfunction()

vex_add_window_resources(vexdownloader ${CMAKE_SOURCE_DIR}/res/vexdownloader.rc)

target_sources(hlrCrashHandler PRIVATE ${CMAKE_SOURCE_DIR}/res/hlrCrashHandler.rc)
target_include_directories(hlrCrashHandler PRIVATE ${CMAKE_SOURCE_DIR}/res ${VEX_RES_DIR})
set_source_files_properties(${CMAKE_SOURCE_DIR}/res/hlrCrashHandler.rc TARGET_DIRECTORY hlrCrashHandler PROPERTIES
  OBJECT_DEPENDS "${VEX_RES_DIR}/version_numbers.h;${CMAKE_SOURCE_DIR}/res/version_info.rc")
# A GUI program: no console window opens beside the game.
set_target_properties(hlrCrashHandler PROPERTIES WIN32_EXECUTABLE ON)
target_link_options(hlrCrashHandler PRIVATE -municode)
