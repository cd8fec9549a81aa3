/*
 * Connects this program to the crash library. StartCrashReporting installs the fault hooks,
 * initialises the library, sets its flags, session and archive files, and starts the monitor only
 * after all of that. At a fault, both exception handlers end in HandOverAndEnd, which writes the
 * summary, hands the crash to the library and ends the process.
 */
#include "crash/crash_reporting.h"

#include <algorithm>
#include <cstring>

#include "crash/crash_handler.h"
#include "crash/crash_info_file.h"
#include "crash/fixed_text.h"
#include "log/log.h"
#include "network/truly_random.h"
#include "platform/process.h"
#include "platform/signal_stack.h"
#include "platform/thread.h"

namespace {

// Set only after the monitor has started, so a call that follows a failed one runs the whole
// sequence again.
bool g_started = false;

// Levels below warning are dropped. The message is already formatted and may contain percent
// signs, so it is passed as an argument to "%s" and not as the format.
void ForwardLog(uint8_t level, const char* message) {
  if (level == kCrashLogError) {
    Log(LOG_ERROR, LOG_EXTCH, "%s", message);
  } else if (level == kCrashLogWarning) {
    Log(LOG_WARNING, LOG_EXTCH, "%s", message);
  }
}

bool StartNativeThread(void (*body)()) {
  std::optional<std::thread> thread = platform::StartThread(body);
  if (!thread) return false;
  // Destroying a std::thread that is still joinable ends the program, so the thread is detached
  // before the local object goes away.
  thread->detach();
  return true;
}

void ThreadFinished() {}

[[noreturn]] void HandOverAndEnd(const platform::ExceptionPointers* pointers, uint32_t code) {
  FlushLog();
  CloseLogAfterCrash();
  WriteCrashInfoFile(code);
  CrashHandler_GameCrashed(pointers, platform::CurrentThreadId());
  CrashHandler_WakeMonitor();
  platform::TerminateProcessNow(-1);
}

}  // namespace

long TopLevelCrashFilter(platform::ExceptionPointers* pointers) {
  uint32_t code = platform::ExceptionCodeOf(pointers != nullptr ? pointers->exceptionRecord : nullptr);
  HandOverAndEnd(pointers, code);
}

// Takes over only for heap corruption, the code RaiseHeapCorruption raises. Any other exception,
// or one without a record, gets 0 and is left to the other handlers.
long HeapCorruptionHandler(platform::ExceptionPointers* pointers) {
  if (pointers == nullptr || pointers->exceptionRecord == nullptr ||
      platform::ExceptionCodeOf(pointers->exceptionRecord) != platform::kExceptionHeapCorruption) {
    return 0;
  }
  HandOverAndEnd(pointers, platform::kExceptionHeapCorruption);
}

void RaiseHeapCorruption() { platform::RaiseException(platform::kExceptionHeapCorruption); }

// Leaves the callbacks null for StartCrashReporting to fill in; the throttles keep their defaults
// of 1.0.
CrashHandlerInitInfo ThisProgramsCrashHandlerInfo() {
  CrashHandlerInitInfo info;
  info.engine_build = 4;  // public_ship
  info.first_party = 5;   // standalone
  info.first_party_project = "";
  info.project = "vexdownloader";
  info.launcher_path = L"";
  info.project_description = L"Hollow Ridge\u00AE";
  info.product_folder = "Hollow Ridge Patch Downloader";
  info.titleid_dev = 7497;
  info.titleid_prod = 7400;
  return info;
}

// Flags not named here stay 0, among them the popup and full-dump ones.
CrashHandlerCmdlineOptions ThisProgramsCrashHandlerFlags() {
  CrashHandlerCmdlineOptions flags;
  flags.allow_crash_upload = 1;
  flags.allow_dump_generation = 1;
  flags.allow_runtime_dump_generation = 1;
  flags.packaged_build = 1;
  flags.allow_old_crashes_reupload = 1;
  flags.enable_save_mote_events_feature = 1;
  flags.allow_crash_procedure_timeout = 1;
  return flags;
}

bool StartCrashReporting() {
  if (g_started) {
    Log(LOG_WARNING, LOG_EXTCH, "Attempted to initialize crash handler more than once");
    return true;
  }
  // A stack overflow leaves the handler no room on the normal stack, so the alternate stack is set
  // up before the handlers that may need it.
  platform::InstallAlternateSignalStack();
  platform::SetUnhandledExceptionFilter(TopLevelCrashFilter);
  platform::AddFirstVectoredExceptionHandler(HeapCorruptionHandler);

  CrashHandlerInitInfo info = ThisProgramsCrashHandlerInfo();
  info.log_callback = ForwardLog;
  info.start_thread = StartNativeThread;
  info.thread_finished = ThreadFinished;
  if (!CrashHandler_Initialize(&info)) {
    Log(LOG_ERROR, LOG_EXTCH, "Failed to initialize crash handler\n");
    return false;
  }
  CrashHandlerCmdlineOptions options = ThisProgramsCrashHandlerFlags();
  if (!CrashHandler_CmdlineSetOptions(&options)) {
    Log(LOG_ERROR, LOG_EXTCH, "Failed to set crash handler command line options\n");
    return false;
  }
  // The random source is made ready before the session id is requested. The library and info.json
  // then receive the same id.
  if (!Mote_IsTrulyRandomInitialized()) Mote_InitTrulyRandom();
  uint64_t sessionId = Mote_GetSessionId();
  CrashHandler_SetSessionId(sessionId);
  CrashHandler_SetGameExe("vexdownloader");
  PrepareCrashInfoFile(sessionId);

  CrashArchiveFile logFile;
  WideToUtf8Fixed(logFile.zipname, sizeof(logFile.zipname), L"vexdownloader.log");
  const wchar_t* logName = GetLogFileName();
  CopyWideFixed(logFile.fullpath, std::min<size_t>(256, sizeof(logFile.fullpath) / sizeof(wchar_t)),
                logName != nullptr ? logName : L"");
  logFile.mark_delete = false;
  logFile.priority = kPriorityHigh;
  logFile.archive_target = kTargetAllDumps;
  CrashHandler_AddArchiveFile(&logFile);

  if (!CrashHandler_StartMonitor()) {
    Log(LOG_ERROR, LOG_EXTCH, "Failed to start crash handler\n");
    return false;
  }
  g_started = true;
  return true;
}
