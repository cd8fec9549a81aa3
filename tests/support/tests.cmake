# Windows build only: the host-command service (host_command.h) that lets
# the tests under Wine run programs of the Linux host (openssl, protoc, the
# stand-in servers of the Linux build). A CTest fixture starts it from the
# Linux side before the tests and ends it after them; every test of the
# Windows build requires that fixture.
if(NOT WIN32)
  return()
endif()

set(VEX_HOST_BUILD_DIR "${CMAKE_SOURCE_DIR}/build" CACHE PATH "The Linux build whose stand-in servers the Windows tests use")
set(vex_spool ${CMAKE_BINARY_DIR}/host-commands)
target_compile_definitions(vextestsupport PUBLIC
  VEX_HOST_COMMAND_SPOOL_DEFAULT="${vex_spool}"
  VEX_HOST_BIN_DIR_DEFAULT="${VEX_HOST_BUILD_DIR}/bin")
target_link_libraries(vextestsupport PUBLIC crypt32)

set(vex_service ${CMAKE_CURRENT_SOURCE_DIR}/support/host_command_service.sh)
add_test(NAME host_commands_start COMMAND bash ${vex_service} start ${vex_spool})
set_tests_properties(host_commands_start PROPERTIES FIXTURES_SETUP vex_host_commands TIMEOUT 60)
add_test(NAME host_commands_stop COMMAND bash ${vex_service} stop ${vex_spool})
set_tests_properties(host_commands_stop PROPERTIES FIXTURES_CLEANUP vex_host_commands TIMEOUT 60)

# The discovered test names exist only when ctest reads the lists that
# gtest_discover_tests wrote (<target>_TESTS); this file runs after them.
# Fixtures a target already requires (VEX_TEST_PROPERTIES_<target>) stay.
set(vex_fixture_script ${CMAKE_CURRENT_BINARY_DIR}/host_command_fixture.cmake)
set(vex_fixture_text "")
foreach(test_file IN LISTS VEX_TEST_FILES)
  get_filename_component(test_name ${test_file} NAME_WE)
  get_filename_component(test_dir ${test_file} DIRECTORY)
  get_filename_component(test_group ${test_dir} NAME)
  set(target ${test_group}_${test_name})
  set(fixtures vex_host_commands)
  set(properties ${VEX_TEST_PROPERTIES_${target}})
  list(FIND properties FIXTURES_REQUIRED at)
  if(at GREATER -1)
    math(EXPR at "${at} + 1")
    list(GET properties ${at} required)
    list(APPEND fixtures ${required})
  endif()
  string(APPEND vex_fixture_text
    "if(${target}_TESTS)\n"
    "  set_tests_properties(\${${target}_TESTS} PROPERTIES FIXTURES_REQUIRED \"${fixtures}\")\n"
    "endif()\n")
endforeach()
file(WRITE ${vex_fixture_script} "${vex_fixture_text}")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${vex_fixture_script})
