# The Windows build's test selection, run under Wine (scripts/wine/ctest.sh).
#
# Under Wine run: the unit tests that are not about the POSIX layer, the
# Windows platform tests (*_win_test.cc) and the whole-process tests of
# e2e/windows/, whose servers (nginx, gvs-server, ingest-server) are Linux
# programs started by the fixtures of e2e/windows/ from the Linux side.
# Not under Wine, each for the reason given:
set(VEX_TESTS_NOT_UNDER_WINE
  # They start nginx, gvs-server, ingest-server, the openssl tool or protoc
  # from inside the test program: a Windows process cannot wait for or end a
  # Linux process. e2e/windows/ covers these runs.
  e2e/download_run_test.cc
  e2e/startup_test.cc
  e2e/telemetry_run_test.cc
  gvs/gvs_scenario_test.cc
  gvs/jws_test.cc
  network/ingest_upload_test.cc
  network/event_wire_test.cc
  transfer/file_downloads_test.cc
  transfer/file_batch_pipeline_test.cc
  transfer/http_request_manager_test.cc
  transfer/interrupted_download_test.cc
  transfer/download_history_test.cc
  transfer/persistent_data_test.cc
  crash/crash_process_test.cc
  # About the POSIX layer: ELF sections, signals, the X11 window, flock.
  buildinfo/build_info_section_test.cc
  crash/handover_services_test.cc
  ui/progress_window_x11_test.cc
  ui/progress_window_thread_test.cc
  log/log_format_test.cc
  platform/file_system_test.cc)

# Test helpers that start Linux programs or are about the POSIX layer; the
# Windows ones sit in support/win32/.
set(VEX_SUPPORT_NOT_ON_WINDOWS
  gvs_server_fixture.cc http_test_server.cc ingest_server.cc nginx_fixture.cc process.cc protoc_decode.cc
  temp_dir.cc unprivileged_user.cc x11_test_server.cc gvs_token_signer.cc)

file(GLOB VEX_TEST_SUPPORT_WIN32 CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/support/win32/*.cc)

# After the support library exists: the setenv/unsetenv the shared tests
# call, and the C99 formats of the tests' own printf calls.
function(vex_windows_test_support target)
  target_compile_options(${target} PUBLIC -include ${CMAKE_CURRENT_SOURCE_DIR}/support/win32/posix_environment.h)
  target_link_libraries(${target} PUBLIC ws2_32)
endfunction()
