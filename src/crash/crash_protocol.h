// What passes between the crash-reporting client and hlrCrashHandler: the
// option table of the handler's command line, the exception-information
// block the handler reads out of the crashed process, and the rule that
// names the shared mutex. Both sides include this header; nothing in it may
// change without changing both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// The handler's file name beside the running executable, without the
// platform's program suffix (platform::ExecutableSuffix).
inline constexpr wchar_t kCrashHandlerFileName[] = L"hlrCrashHandler";
// The handler version the client was built for; another major is reported.
inline constexpr char kExpectedHandlerVersion[] = "2.2.0";
inline constexpr unsigned kExpectedHandlerMajor = 2;

// Value types of the options, with the names used in messages.
enum CrashOptionType : uint8_t {
  kCrashOptNone = 0,
  kCrashOptInt32 = 1,
  kCrashOptInt64 = 2,
  kCrashOptUint32 = 3,
  kCrashOptUint64 = 4,
  kCrashOptFloat = 5,
  kCrashOptString = 6,
  kCrashOptWstring = 7,
  kCrashOptEngineBuild = 8,
  kCrashOptFirstParty = 9,
};

inline const char* CrashOptionTypeName(uint8_t type) {
  static const char* const kNames[] = {"none",   "int32",   "int64",
                                       "uint32", "uint64",  "float",
                                       "string", "wstring", "CrashHandlerEngineBuild",
                                       "CrashHandlerEngineFirstParty"};
  return type < sizeof(kNames) / sizeof(kNames[0]) ? kNames[type] : "invalid";
}

// CrashHandlerEngineBuild: 0 debug .. 4 public_ship.
inline const char* CrashEngineBuildName(uint8_t value) {
  static const char* const kNames[] = {"debug", "development", "release", "ship", "public_ship"};
  return value < 5 ? kNames[value] : "invalid build";
}

// CrashHandlerEngineFirstParty: 1 bnet .. 5 standalone; 0 has no name.
inline const char* CrashFirstPartyName(uint8_t value) {
  static const char* const kNames[] = {"bnet", "steam", "msstore", "ubiconnect", "standalone"};
  return value >= 1 && value <= 5 ? kNames[value - 1] : "invalid first party";
}

struct CrashOptionRow {
  uint16_t index;
  const char* name;  // at most 63 characters
  bool flag;         // "--opt-" flags take no value
  CrashOptionType type;
};

inline constexpr size_t kCrashOptionCount = 45;
inline constexpr size_t kCrashValuedOptionCount = 24;

// The rows the client fills by index.
enum CrashOptionIndex : uint16_t {
  kOptProject = 0,
  kOptProjectDescriptionWide,
  kOptEnginePid,
  kOptEngineBuild,
  kOptEngineExecName,
  kOptEngineChangelist,
  kOptEngineDepot,
  kOptEngineBranch,
  kOptEngineVersion,
  kOptExceptionInfoAddr,
  kOptSharedMutexName,
  kOptFolderCrashreport,
  kOptFolderTemp,
  kOptFullpathDatafile,
  kOptFullpathBnetLauncher,
  kOptTimeCode,
  kOptThrottleDev,
  kOptThrottleDevFb,
  kOptThrottleProd,
  kOptThrottleProdFb,
  kOptTitleidDev,
  kOptTitleidProd,
  kOptFirstParty,
  kOptFirstPartyProject,
  kOptAllowCrashUpload,
  kOptAllowDumpGeneration,
  kOptAllowJiraCreation,
  kOptAllowRuntimeDumpGeneration,
  kOptAllowPopupDisplay,
  kOptAllowPopupConfigDisplay,
  kOptWfhBuild,
  kOptPerfbot,
  kOptPackagedBuild,
  kOptForceFulldump,
  kOptAllowOldCrashesReupload,
  kOptEnableSaveMoteEventsFeature,
  kOptAllowPopupDisplayPostPreload,
  kOptBorderedFullscreenMode,
  kOptAllowCrashProcedureTimeout,
  kOptStandaloneTest,
  kOptTestDevPopup,
  kOptTestDevConfigPopup,
  kOptTestShipPopup,
  kOptTestShipConfigPopup,
  kOptTestInternalErrorPopup,
};

inline constexpr CrashOptionRow kCrashOptionTable[kCrashOptionCount] = {
    {0, "--project", false, kCrashOptString},
    {1, "--project_description_wide", false, kCrashOptWstring},
    {2, "--engine_pid", false, kCrashOptUint32},
    {3, "--engine_build", false, kCrashOptEngineBuild},
    {4, "--engine_exec_name", false, kCrashOptString},
    {5, "--engine_changelist", false, kCrashOptInt32},
    {6, "--engine_depot", false, kCrashOptString},
    {7, "--engine_branch", false, kCrashOptString},
    {8, "--engine_version", false, kCrashOptString},
    {9, "--exception_info_addr", false, kCrashOptUint64},
    {10, "--shared_mutex_name", false, kCrashOptString},
    {11, "--folder_crashreport", false, kCrashOptWstring},
    {12, "--folder_temp", false, kCrashOptWstring},
    {13, "--fullpath_datafile", false, kCrashOptWstring},
    {14, "--fullpath_bnet_launcher", false, kCrashOptWstring},
    {15, "--time_code", false, kCrashOptString},
    {16, "--throttle_dev", false, kCrashOptFloat},
    {17, "--throttle_dev_fb", false, kCrashOptFloat},
    {18, "--throttle_prod", false, kCrashOptFloat},
    {19, "--throttle_prod_fb", false, kCrashOptFloat},
    {20, "--titleid_dev", false, kCrashOptUint32},
    {21, "--titleid_prod", false, kCrashOptUint32},
    {22, "--first_party", false, kCrashOptFirstParty},
    {23, "--first_party_project", false, kCrashOptString},
    {24, "--opt-allow_crash_upload", true, kCrashOptNone},
    {25, "--opt-allow_dump_generation", true, kCrashOptNone},
    {26, "--opt-allow_jira_creation", true, kCrashOptNone},
    {27, "--opt-allow_runtime_dump_generation", true, kCrashOptNone},
    {28, "--opt-allow_popup_display", true, kCrashOptNone},
    {29, "--opt-allow_popup_config_display", true, kCrashOptNone},
    {30, "--opt-wfh_build", true, kCrashOptNone},
    {31, "--opt-perfbot", true, kCrashOptNone},
    {32, "--opt-packaged_build", true, kCrashOptNone},
    {33, "--opt-force_fulldump", true, kCrashOptNone},
    {34, "--opt-allow_old_crashes_reupload", true, kCrashOptNone},
    {35, "--opt-enable_save_mote_events_feature", true, kCrashOptNone},
    {36, "--opt-allow_popup_display_post_preload", true, kCrashOptNone},
    {37, "--opt-bordered-fullscreen-mode", true, kCrashOptNone},
    {38, "--opt-allow_crash_procedure_timeout", true, kCrashOptNone},
    {39, "--opt-standalone-test", true, kCrashOptNone},
    {40, "--opt-test-dev-popup", true, kCrashOptNone},
    {41, "--opt-test-dev-config-popup", true, kCrashOptNone},
    {42, "--opt-test-ship-popup", true, kCrashOptNone},
    {43, "--opt-test-ship-config-popup", true, kCrashOptNone},
    {44, "--opt-test-internal-error-popup", true, kCrashOptNone},
};

// The exception-information block at "--exception_info_addr". Bytes 0 to 15
// are the minidump exception information (4-byte packing), bytes 16 to 31
// the exception pointers it points to. The records are the faulting
// thread's siginfo_t and ucontext_t.
#pragma pack(push, 4)
struct CrashExceptionInfoBlock {
  uint32_t threadId;
  uint64_t exceptionPointersAddress;  // address of exceptionRecordAddress
  uint32_t clientPointers;            // 1: the addresses are the crashed process's
  uint64_t exceptionRecordAddress;
  uint64_t contextRecordAddress;
};
#pragma pack(pop)
static_assert(sizeof(CrashExceptionInfoBlock) == 32);
static_assert(offsetof(CrashExceptionInfoBlock, exceptionPointersAddress) == 4);
static_assert(offsetof(CrashExceptionInfoBlock, clientPointers) == 12);
static_assert(offsetof(CrashExceptionInfoBlock, exceptionRecordAddress) == 16);
static_assert(offsetof(CrashExceptionInfoBlock, contextRecordAddress) == 24);

// Time code: UTC "YYYYMMDD-hhmmssmmm"; it names the run folder too.
inline constexpr size_t kCrashTimeCodeLength = 18;

// The shared mutex is "namedMutex-" followed by the time code.
inline int FormatCrashMutexName(char* buffer, size_t capacity, const char* timeCode) {
  return std::snprintf(buffer, capacity, "namedMutex-%s", timeCode);
}
