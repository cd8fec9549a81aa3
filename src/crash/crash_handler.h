// The crash-reporting library: process-wide state, the options of the
// external handler, the crash data, the monitor thread that keeps
// hlrCrashHandler running, and the crash hand-over.
//
// Every operation reports through the log callback given to
// CrashHandler_Initialize and returns false when called in the wrong state.
// The state is written on the main thread during start-up, before the
// monitor thread exists.
#pragma once

#include <cstdint>
#include <string>

#include "crash/archive_files.h"
#include "crash/crash_log.h"
#include "platform/fault_hooks.h"

struct CrashHandlerInitInfo {
  CrashLogCallback log_callback = nullptr;
  bool (*start_thread)(void (*body)()) = nullptr;
  void (*thread_finished)() = nullptr;
  void (*handler_missing)(const wchar_t* path) = nullptr;                      // optional
  void (*version_mismatch)(const char* expected, const char* found) = nullptr;  // optional
  uint8_t engine_build = 4;
  uint8_t first_party = 5;
  const char* first_party_project = nullptr;  // nullptr: absent
  const char* extra_arguments = nullptr;      // nullptr: absent
  const char* project = nullptr;
  const wchar_t* launcher_path = nullptr;
  const wchar_t* project_description = nullptr;
  const char* product_folder = nullptr;
  uint32_t titleid_dev = 0;
  uint32_t titleid_prod = 0;
  float throttle_dev = 1.0f;
  float throttle_dev_fb = 1.0f;
  float throttle_prod = 1.0f;
  float throttle_prod_fb = 1.0f;
};

// The flag options, one byte each; a byte equal to 1 sets its flag.
struct CrashHandlerCmdlineOptions {
  uint8_t allow_popup_display = 0;
  uint8_t allow_crash_upload = 0;
  uint8_t allow_dump_generation = 0;
  uint8_t allow_jira_creation = 0;
  uint8_t allow_runtime_dump_generation = 0;
  uint8_t unused = 0;
  uint8_t wfh_build = 0;
  uint8_t perfbot = 0;
  uint8_t force_fulldump = 0;
  uint8_t allow_popup_config_display = 0;
  uint8_t packaged_build = 0;
  uint8_t allow_old_crashes_reupload = 0;
  uint8_t enable_save_mote_events_feature = 0;
  uint8_t allow_popup_display_post_preload = 0;
  uint8_t allow_crash_procedure_timeout = 0;
};
static_assert(sizeof(CrashHandlerCmdlineOptions) == 15);

bool CrashHandler_Initialize(const CrashHandlerInitInfo* info);
bool CrashHandler_CmdlineSetOptions(const CrashHandlerCmdlineOptions* options);
void CrashHandler_SetSessionId(uint64_t sessionId);
void CrashHandler_SetGameExe(const char* name);
bool CrashHandler_AddArchiveFile(const CrashArchiveFile* file);
bool CrashHandler_StartMonitor();
bool CrashHandler_GameCrashed(const platform::ExceptionPointers* pointers, uint32_t threadId);
void CrashHandler_WakeMonitor();
const std::wstring& CrashHandler_GetHandlerPath();
// Built on the first call and frozen.
const std::wstring& CrashHandler_GetCommandLine();
const std::wstring& CrashHandler_GetRunFolder();
const std::wstring& CrashHandler_GetCrashReportsFolder();
void CrashHandler_CreateFolders();
bool CrashHandler_WriteDataFile();
// The handler's version text ("2.2.0"), empty when it could not be read.
const char* CrashHandler_GetHandlerVersion();
