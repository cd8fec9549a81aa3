# The Windows build's test selection, run under Wine (scripts/wine/ctest.sh).
#
# Under Wine run: the unit tests that are not about the POSIX layer, the
# Windows platform tests (*_win_test.cc) and the whole-process tests of
# e2e/windows/, whose servers (nginx, gvs-server, ingest-server) are Linux
# programs started by the fixtures of e2e/windows/ from the Linux side.
# Not under Wine, each for the reason given:
set(VEX_TESTS_NOT_UNDER_WINE
  # They start nginx, gvs-server, ingest-server, the openssl tool, protoc or
  # the in-test HTTP server (cpp-httplib, a Linux library here) from inside
  # the test program: a Windows process cannot wait for or end a Linux
  # process. e2e/windows/ covers these runs.
  e2e/download_run_test.cc
  e2e/startup_test.cc
  e2e/telemetry_run_test.cc
  e2e/hostile_input_test.cc
  e2e/orderly_stop_test.cc
  e2e/resumed_download_test.cc
  e2e/run_safety_test.cc
  e2e/system_limits_test.cc
  e2e/untrusted_input_test.cc
  e2e/log_fallback_test.cc
  # It runs the program through /bin/sh to keep standard error apart;
  # e2e/windows/ has the Windows form.
  e2e/information_request_test.cc
  e2e/unreadable_history_run_test.cc
  gvs/gvs_scenario_test.cc
  transfer/file_downloads_test.cc
  transfer/file_settle_test.cc
  transfer/file_batch_pipeline_test.cc
  transfer/http_request_manager_test.cc
  transfer/download_retry_test.cc
  transfer/step_wait_transfer_test.cc
  transfer/interrupted_download_test.cc
  transfer/download_history_test.cc
  # It runs a step as another user (setpriv).
  transfer/persistent_data_test.cc
  # Its table of recorded paths is written with the '/' separator.
  transfer/placed_files_test.cc
  # Descriptor limits (setrlimit): Windows sets none that the program raises.
  platform/open_file_limit_test.cc
  transfer/transfer_queue_test.cc
  crash/crash_process_test.cc
  # The benchmarks' link emulator and its model are Linux programs of
  # bench/, which the Windows build does not make.
  bench/link_model_test.cc
  bench/link_emulator_test.cc
  # Runs groff, and the program by its Linux name.
  doc/manual_pages_test.cc
  e2e/test_key_warning_test.cc
  # Its share-mode table is the flock mapping of the Linux layer;
  # platform/file_system_win_test.cc holds Windows' own.
  platform/file_system_test.cc
  # About the POSIX layer: ELF sections, signals, the X11 window.
  buildinfo/build_info_section_test.cc
  crash/handover_services_test.cc
  ui/progress_window_x11_test.cc
  # Its close-for-good cases rely on a death test's child inheriting the
  # open log (fork); on Windows the child is the program started afresh.
  log/log_format_test.cc
  # It interposes on libX11 with dlsym.
  ui/progress_window_thread_test.cc
  ui/stalled_display_test.cc
  # FIFOs, POSIX modes and folders of another user (uid) planted in the
  # crash folders.
  crash/crash_folders_test.cc
  crash/private_files_test.cc
  crash/handler_report_test.cc
  # They write HKEY_CURRENT_USER as a regedit text file for the Linux
  # stand-in (VEX_HKCU_FILE); platform/registry_win_test.cc reads the real
  # hive.
  config/registry_test.cc
  config/version_files_test.cc)

# Test support files that start Linux programs or are about the POSIX layer and
# have no Windows form; process.cc and temp_dir.cc have theirs in
# process_win.cc and temp_dir_win.cc.
set(VEX_SUPPORT_NOT_ON_WINDOWS
  gvs_server_fixture.cc http_test_server.cc nginx_fixture.cc process.cc
  temp_dir.cc unprivileged_user.cc x11_test_server.cc)
# The session bus and the tray watcher stand-in are the Linux desktop's.
list(APPEND VEX_SUPPORT_NOT_ON_WINDOWS session_bus.cc)
# The token signer runs the openssl tool: under Wine only through the host's
# command service, where the tree has one.
if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/support/host_command.h)
  list(APPEND VEX_SUPPORT_NOT_ON_WINDOWS gvs_token_signer.cc)
endif()

# After the support library exists: the setenv/unsetenv the shared tests
# call, and the C99 formats of the tests' own printf calls.
function(vex_windows_test_support target)
  target_compile_options(${target} PUBLIC -include ${CMAKE_CURRENT_SOURCE_DIR}/support/environment_shim_win.h)
  target_link_libraries(${target} PUBLIC ws2_32)
endfunction()

# The whole-process tests under Wine and the servers they reach: nginx and
# gvs-server of the Linux build, run by e2e/windows/servers.sh from the
# Linux side for the whole suite (set up before the first of these tests,
# ended after the last).
set(VEX_HOST_BUILD_DIR "${CMAKE_SOURCE_DIR}/build" CACHE PATH "The Linux build whose stand-in servers the Windows tests use")
set(vex_servers_state ${CMAKE_BINARY_DIR}/wine-servers)
set(vex_servers_script ${CMAKE_CURRENT_SOURCE_DIR}/e2e/windows/servers.sh)
add_test(NAME wine_servers_start
         COMMAND bash ${vex_servers_script} start ${vex_servers_state} ${VEX_HOST_BUILD_DIR}/bin ${CMAKE_SOURCE_DIR})
add_test(NAME wine_servers_stop COMMAND bash ${vex_servers_script} stop ${vex_servers_state})
set_tests_properties(wine_servers_start PROPERTIES FIXTURES_SETUP vex_wine_servers TIMEOUT 60)
set_tests_properties(wine_servers_stop PROPERTIES FIXTURES_CLEANUP vex_wine_servers TIMEOUT 60)
string(REPLACE "/" "\\\\" vex_servers_file "Z:${vex_servers_state}/servers.txt")
foreach(vex_wine_test IN ITEMS download_run shared_log session_end host_ca_bundle)
  set(VEX_TEST_PROPERTIES_windows_${vex_wine_test}_win_test
    FIXTURES_REQUIRED vex_wine_servers ENVIRONMENT "VEX_WINE_SERVERS=${vex_servers_file}")
endforeach()

# The same configuration through both programs, run from the Linux side.
add_test(NAME windows_same_files_as_linux
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/e2e/windows/same_files_as_linux_test.sh ${vex_servers_state}
                 ${VEX_HOST_BUILD_DIR}/bin/vexdownloader ${CMAKE_SOURCE_DIR}/scripts/wine/run.sh
                 ${CMAKE_BINARY_DIR}/wine-prefix $<TARGET_FILE:vexdownloader>)
set_tests_properties(windows_same_files_as_linux PROPERTIES FIXTURES_REQUIRED vex_wine_servers TIMEOUT 300)

# Runs only the Linux side can set up (Unix links) or see (the host's
# processes and exit statuses). 100 short runs take about a minute under Wine.
foreach(vex_host_case IN ITEMS planted-links short-runs)
  add_test(NAME windows_host_side_${vex_host_case}
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/e2e/windows/wine_host_side_test.sh ${vex_host_case}
                   ${vex_servers_state} ${CMAKE_SOURCE_DIR}/scripts/wine/run.sh ${CMAKE_BINARY_DIR}/wine-prefix
                   $<TARGET_FILE:vexdownloader>)
  set_tests_properties(windows_host_side_${vex_host_case} PROPERTIES FIXTURES_REQUIRED vex_wine_servers TIMEOUT 600)
endforeach()
