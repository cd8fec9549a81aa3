#include "crash/crash_handler.h"

#include <chrono>
#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "buildinfo/build_info.h"
#include "crash/crash_data.h"
#include "crash/crash_folders.h"
#include "crash/crash_options.h"
#include "crash/fixed_text.h"
#include "crash/handover_wait.h"
#include "log/text.h"
#include "platform/auto_reset_event.h"
#include "platform/clock.h"
#include "platform/directory_owner.h"
#include "platform/file_system.h"
#include "platform/last_error.h"
#include "platform/named_mutex.h"
#include "platform/process.h"
#include "platform/process_spawn.h"
#include "platform/version_resource.h"

namespace {

constexpr uint32_t kWatchWaitMs = 3000;
constexpr uint32_t kHandOverSleepMs = 3000;
constexpr unsigned kMaxRestarts = 5;
// How long the exit waits for a handler start in progress.
constexpr int kLaunchWaitMs = 5000;
constexpr size_t kPathLimit = 260;
constexpr size_t kVersionInfoCapacity = 4096;
constexpr int kTimeCodeAttempts = 100;
// The mutex is fresh and only this user's processes can reach its name, so
// taking it never has to wait; the bound keeps a fault elsewhere from
// holding up the monitor.
constexpr uint32_t kMutexClaimWaitMs = 3000;

// Never destroyed: the monitor thread may still read it while the process
// runs its exit handlers.
struct LibraryState {
  // True only after a successful CrashHandler_Initialize; a failed one leaves it false and may be
  // repeated.
  bool initialised = false;
  bool (*startThread)(void (*)()) = nullptr;
  void (*threadFinished)() = nullptr;
  // Carries two signals in turn: from the crashed thread to the monitor, and back when the
  // hand-over is done. Auto-reset means that one Wait consumes one Set.
  platform::AutoResetEvent* crashEvent = nullptr;
  unsigned versionMajor = 0, versionMinor = 0, versionBuild = 0;
  char versionText[16] = {};
  // Its address goes into the handler's command line, so the block must stay at the same place for
  // as long as the process runs.
  CrashExceptionInfoBlock exceptionInfo = {};

  bool handlerPathBuilt = false;
  std::wstring handlerPath;
  bool commandLineBuilt = false;
  CrashCommandLine commandLine;
  std::string timeCode;
  std::string mutexName;
  std::wstring productFolder = kDefaultProductFolder;
  bool appDataRead = false;
  std::wstring crashReportsFolder;
  bool runFolderBuilt = false;
  std::wstring runFolder;
  std::wstring dataFilePath;
  // The handler runs here: relative archive paths (the log file's) name
  // files of the start-up directory, whatever directory the process moves to.
  std::string startupDirectory;
  // Narrow copies for the fault path.
  char dataFilePathUtf8[1024] = {};
  char crashedPathUtf8[1024] = {};

  // Orders the mutex's creation against its removal at exit, so a process
  // that ends while the monitor thread starts leaves no name behind.
  std::mutex nameLock;
  bool exiting = false;
  // A handler start in progress (under nameLock). The exit waits for it: a
  // process that ends while its monitor is inside CreateProcessW can leave
  // the new handler blocked for good before it runs a line of its own
  // (seen under Wine).
  bool launching = false;
  bool exitHookRegistered = false;
  std::condition_variable launchDone;
  // The mutex, created by BuildTimeCode and owned by the monitor thread
  // from its start; it stays mapped for the life of the process.
  std::unique_ptr<platform::NamedMutex> reservedMutex;
  uint32_t reserveError = 0;

  CrashOptionSlots options;
  CrashArchiveList archive;
  CrashDataSlots data;
};

LibraryState& State() {
  static LibraryState* state = new LibraryState();
  return *state;
}

// Expects a first part without a trailing separator; one would be doubled.
std::wstring Join(const std::wstring& a, const std::wstring& b) {
  if (a.empty()) return b;
  return a + platform::kPathSeparator + b;
}

void RemoveMutexNameAtExit();

void RegisterExitHook() {
  LibraryState& s = State();
  if (s.exitHookRegistered) return;
  s.exitHookRegistered = true;
  std::atexit(RemoveMutexNameAtExit);
}

// The time code names this run's folder and mutex, so two processes started
// in the same millisecond must not share it: the mutex's object is created
// here, exclusively, and a taken name moves the code on by a millisecond.
// Only the user's own processes can take names (platform/named_mutex.h), so
// the attempts run out only when a hundred of them start at once.
void BuildTimeCode() {
  LibraryState& s = State();
  if (!s.timeCode.empty()) return;
  for (int attempt = 0; attempt < kTimeCodeAttempts; ++attempt) {
    s.timeCode = MakeCrashTimeCode();
    char name[260];
    FormatCrashMutexName(name, sizeof(name), s.timeCode.c_str());
    s.mutexName = name;
    s.reservedMutex = platform::NamedMutex::CreateNew(s.mutexName);
    if (s.reservedMutex) {
      RegisterExitHook();
      return;
    }
    s.reserveError = platform::GetLastError();
    if (s.reserveError != platform::kErrorAlreadyExists) return;
    platform::SleepMilliseconds(1);
  }
}

// Takes the mutex BuildTimeCode made for the monitor thread, waiting a
// bounded time; a name that was not made here is never used. False with the
// code to report when there is none to take.
bool ClaimReservedMutex(uint32_t* error) {
  LibraryState& s = State();
  if (!s.reservedMutex) {
    *error = s.reserveError;
    return false;
  }
  platform::MutexWait result = s.reservedMutex->Wait(kMutexClaimWaitMs);
  if (result == platform::MutexWait::kAcquired || result == platform::MutexWait::kAbandoned) return true;
  *error = platform::GetLastError();
  return false;
}

// Gives unknown.exe when the path is empty, has no separator or ends in one, so the option gets
// some name in those cases too.
std::string ExecutableFileName() {
  std::wstring path = platform::ExecutablePath(kPathLimit + 1);
  size_t slash = path.find_last_of(platform::kPathSeparator);
  if (path.empty() || slash == std::wstring::npos || slash + 1 >= path.size()) return "unknown.exe";
  // File name and extension, joined again.
  std::wstring file = path.substr(slash + 1);
  size_t dot = file.find_last_of(L'.');
  std::wstring stem = dot == std::wstring::npos ? file : file.substr(0, dot);
  std::wstring extension = dot == std::wstring::npos ? L"" : file.substr(dot);
  return ToUtf8(stem + extension);
}

// True only when the system says the file wasn't found. Any other failure, such as denied access,
// counts as present, and the launch is still attempted.
bool HandlerFileMissing() {
  std::optional<platform::FileAttributes> attributes = platform::Files().Attributes(CrashHandler_GetHandlerPath());
  return !attributes && platform::GetLastError() == platform::kErrorFileNotFound;
}

// A failing option doesn't stop the others: ok gathers the results while the remaining slots are
// filled, and the required options are checked on the complete set. Some steps have effects beyond
// the slots, since the folder getters create folders and BuildTimeCode reserves the mutex.
bool SetValuedOptions(const CrashHandlerInitInfo& info) {
  LibraryState& s = State();
  CrashOptionSlots* slots = &s.options;
  // A repeat after a failed initialisation starts from clean slots instead of mixing old and new
  // values.
  ResetCrashOptionSlots(slots);
  if (info.extra_arguments != nullptr) {
    slots->hasExtraArguments = true;
    // Text beyond 127 characters is dropped. A null pointer leaves the option off, which differs
    // from passing an empty text.
    slots->extraArguments = std::string(info.extra_arguments).substr(0, 127);
  }
  auto text = [](const char* t) { return std::string(t != nullptr ? t : ""); };
  auto wide = [](const wchar_t* t) { return std::wstring(t != nullptr ? t : L""); };
  bool ok = true;
  ok &= SetCrashOption(slots, kOptProject, CrashStringValue(text(info.project)));
  ok &= SetCrashOption(slots, kOptProjectDescriptionWide, CrashWstringValue(wide(info.project_description)));
  ok &= SetCrashOption(slots, kOptEnginePid, CrashUint32Value(platform::CurrentProcessId()));
  ok &= SetCrashOption(slots, kOptEngineBuild, CrashEngineBuildValue(info.engine_build));
  ok &= SetCrashOption(slots, kOptEngineExecName, CrashStringValue(ExecutableFileName()));
  ok &= SetCrashOption(slots, kOptEngineChangelist, CrashInt32Value(BuildInfo_GetChangelist()));
  ok &= SetCrashOption(slots, kOptEngineDepot, CrashStringValue(text(BuildInfo_GetDepot())));
  ok &= SetCrashOption(slots, kOptEngineBranch, CrashStringValue(text(BuildInfo_GetBranch())));
  ok &= SetCrashOption(slots, kOptEngineVersion, CrashStringValue(kExpectedHandlerVersion));
  ok &= SetCrashOption(slots, kOptExceptionInfoAddr,
                       CrashUint64Value(reinterpret_cast<uintptr_t>(&s.exceptionInfo)));
  // Must run before the mutex name is read on the next line; the run folder further down is named
  // by the same code.
  BuildTimeCode();
  ok &= SetCrashOption(slots, kOptSharedMutexName, CrashStringValue(s.mutexName));
  ok &= SetCrashOption(slots, kOptFolderCrashreport, CrashWstringValue(CrashHandler_GetCrashReportsFolder()));
  ok &= SetCrashOption(slots, kOptFolderTemp, CrashWstringValue(CrashHandler_GetRunFolder()));
  // Without a run folder the crash files have no place: their paths stay
  // empty and the fault path writes nothing.
  if (s.dataFilePath.empty() && !s.runFolder.empty()) {
    s.dataFilePath = Join(s.runFolder, L"datafile.json");
    WideToUtf8Fixed(s.dataFilePathUtf8, sizeof(s.dataFilePathUtf8), s.dataFilePath.c_str());
    std::wstring crashed = Join(s.runFolder, L"~crashed");
    WideToUtf8Fixed(s.crashedPathUtf8, sizeof(s.crashedPathUtf8), crashed.c_str());
  }
  ok &= SetCrashOption(slots, kOptFullpathDatafile, CrashWstringValue(s.dataFilePath));
  ok &= SetCrashOption(slots, kOptFullpathBnetLauncher, CrashWstringValue(wide(info.launcher_path)));
  ok &= SetCrashOption(slots, kOptTimeCode, CrashStringValue(s.timeCode));
  ok &= SetCrashOption(slots, kOptThrottleDev, CrashFloatValue(info.throttle_dev));
  ok &= SetCrashOption(slots, kOptThrottleDevFb, CrashFloatValue(info.throttle_dev_fb));
  ok &= SetCrashOption(slots, kOptThrottleProd, CrashFloatValue(info.throttle_prod));
  ok &= SetCrashOption(slots, kOptThrottleProdFb, CrashFloatValue(info.throttle_prod_fb));
  ok &= SetCrashOption(slots, kOptTitleidDev, CrashUint32Value(info.titleid_dev));
  ok &= SetCrashOption(slots, kOptTitleidProd, CrashUint32Value(info.titleid_prod));
  ok &= SetCrashOption(slots, kOptFirstParty, CrashFirstPartyValue(info.first_party));
  // Left unset when null, whereas the other null texts become empty strings.
  if (info.first_party_project != nullptr) {
    ok &= SetCrashOption(slots, kOptFirstPartyProject, CrashStringValue(info.first_party_project));
  }
  if (!CheckRequiredCrashOptions(*slots)) return false;
  return ok;
}

// The system's text for `code`, or the fallback naming the code.
std::string VersionErrorText(uint32_t code) {
  std::string message = ToUtf8(platform::SystemErrorMessage(code));
  if (message.empty()) {
    char fallback[64];
    // The code is printed in hexadecimal without padding: 1813 reads 0x715.
    std::snprintf(fallback, sizeof(fallback), "<Failed to get string> 0x%lX", static_cast<unsigned long>(code));
    message = fallback;
  }
  return message.substr(0, kVersionInfoCapacity);
}

// On any failure the stored numbers and text stay as they were, at first 0 and empty, and
// CrashHandler_Initialize compares them with the expected major version all the same.
void ReadHandlerVersion() {
  LibraryState& s = State();
  platform::ProductVersion version = platform::ReadProductVersion(CrashHandler_GetHandlerPath(), kVersionInfoCapacity);
  switch (version.status) {
    case platform::VersionInfoStatus::kNoInfo:
      CrashLog(kCrashLogError, "Couldn't retrieve the crash handler's information: '%s'.\n",
               VersionErrorText(version.error).c_str());
      return;
    case platform::VersionInfoStatus::kTooLarge:
      CrashLog(kCrashLogError, "Crash handler's version info size (%lu) exceeds buffer capacity (%lu).",
               static_cast<unsigned long>(version.size), static_cast<unsigned long>(kVersionInfoCapacity));
      return;
    case platform::VersionInfoStatus::kReadFailed:
      CrashLog(kCrashLogError, "Couldn't fill the buffer with the crash handler's information: '%s'.\n",
               VersionErrorText(version.error).c_str());
      return;
    case platform::VersionInfoStatus::kNoFixedVersion:
      CrashLog(kCrashLogError, "Failed to read crash handler's information.\n");
      return;
    case platform::VersionInfoStatus::kOk:
      break;
  }
  s.versionMajor = version.major;
  s.versionMinor = version.minor;
  s.versionBuild = version.build;
  char text[64];
  std::snprintf(text, sizeof(text), "%zu.%zu.%zu", static_cast<size_t>(version.major),
                static_cast<size_t>(version.minor), static_cast<size_t>(version.build));
  CopyTextFixed(s.versionText, sizeof(s.versionText), text);
}

void Launch(platform::ChildProcess* child) {
  LibraryState& s = State();
  const CrashCommandLine& line = s.commandLine;
  *child = platform::ChildProcess{};
  {
    std::lock_guard<std::mutex> lock(s.nameLock);
    // The process is ending: no handler would find its client.
    if (s.exiting) return;
    s.launching = true;
  }
  const bool spawned = platform::SpawnDetached(line.argv.front(), line.argv, child, s.startupDirectory, line.text);
  {
    std::lock_guard<std::mutex> lock(s.nameLock);
    s.launching = false;
  }
  s.launchDone.notify_all();
  if (!spawned) {
    child->pid = -1;
    CrashLog(kCrashLogError, "Impossible to create the crash handler app process.\n");
    return;
  }
  // The handler reads our memory at a crash.
  platform::AllowMemoryReadsBy(child->pid);
  CrashLog(kCrashLogNote, "Crash handler app process created.\n");
}

void MonitorThreadBody() {
  LibraryState& s = State();
  BuildTimeCode();
  CrashHandler_GetCommandLine();
  platform::NamedMutex* mutex = nullptr;
  uint32_t error = 0;
  {
    std::lock_guard<std::mutex> lock(s.nameLock);
    if (s.exiting) {
      if (s.threadFinished != nullptr) s.threadFinished();
      return;
    }
    if (ClaimReservedMutex(&error)) mutex = s.reservedMutex.get();
  }
  if (mutex == nullptr) {
    CrashLog(kCrashLogError, "Failed to create the shared mutex [%s] ( Code %u ).\n", s.mutexName.c_str(), error);
  }
  unsigned attempts = 0;
  platform::ChildProcess child;
  Launch(&child);
  for (;;) {
    bool crashed = false;
    for (;;) {
      if (s.crashEvent != nullptr && s.crashEvent->Wait(kWatchWaitMs)) {
        crashed = true;
        break;
      }
      if (!platform::ChildIsRunning(&child)) break;
    }
    if (crashed) break;
    if (attempts == kMaxRestarts) {
      CrashLog(kCrashLogError, "Crash handler app isn't running. Maximum attempts reached. Clearing the thread.\n");
      break;
    }
    ++attempts;
    CrashLog(kCrashLogWarning, "Crash handler app isn't running. Attempting to restart it ( %u / %u attempt(s) ).\n",
             attempts, kMaxRestarts);
    Launch(&child);
  }
  bool owned = false;
  if (mutex && mutex->Release()) {
    platform::SleepMilliseconds(kHandOverSleepMs);
    platform::MutexWait result = mutex->Wait(CrashHandoverWaitMs());
    owned = result == platform::MutexWait::kAcquired || result == platform::MutexWait::kAbandoned;
  } else {
    CrashLog(kCrashLogError, "Impossible to release the mutex ( code %u )\n", platform::GetLastError());
  }
  if (s.crashEvent != nullptr) s.crashEvent->Set();
  if (mutex != nullptr) {
    // Let go: the handler sees a monitor that ended as done, not as
    // abandoned. Nobody needs the name any more.
    if (owned) mutex->Release();
    mutex->Unlink();
  }
  platform::ChildIsRunning(&child);
  if (s.threadFinished != nullptr) s.threadFinished();
}

// A normal exit leaves no mutex name behind, even when the handler
// never got to open (and remove) it. Also used once it is clear that no
// monitor thread will run.
void RemoveMutexNameAtExit() {
  LibraryState& s = State();
  std::unique_lock<std::mutex> lock(s.nameLock);
  s.exiting = true;
  s.launchDone.wait_for(lock, std::chrono::milliseconds(kLaunchWaitMs), [&s] { return !s.launching; });
  platform::UnlinkNamedMutex(s.mutexName);
}

}  // namespace

// A second call after success reports it and returns true without reading the new values. After a
// failure the call may be repeated, but the time code and the folders already built are kept. The
// version check and the callbacks run whatever the result and don't change it.
bool CrashHandler_Initialize(const CrashHandlerInitInfo* info) {
  LibraryState& s = State();
  if (s.initialised) {
    CrashLog(kCrashLogError, "The library has already been initialized.\n");
    return true;
  }
  if (info == nullptr) return false;
  // Installed before any other step, so that the messages of those steps can reach the game.
  SetCrashLogCallback(info->log_callback);
  if (s.startupDirectory.empty()) s.startupDirectory = ToUtf8(platform::CurrentDirectory());
  if (info->product_folder != nullptr && info->product_folder[0] != '\0') {
    // Cut to 63 bytes before the conversion. It must be settled before the folders are created,
    // since their path is built from it once and then kept.
    s.productFolder = ToWide(std::string(info->product_folder).substr(0, 63));
  }
  CrashHandler_CreateFolders();
  bool result = false;
  // A missing log callback makes the initialisation fail, yet the handler checks below still run.
  if (info->log_callback != nullptr && SetValuedOptions(*info)) {
    if (s.crashEvent == nullptr) s.crashEvent = new platform::AutoResetEvent();
    if (s.crashEvent->Valid()) {
      CrashLog(kCrashLogNote, "Crash handler event created.\n");
      result = true;
    } else {
      CrashLog(kCrashLogError, "Impossible to create the crash handler event. ( Windows code %u )\n",
               platform::GetLastError());
    }
  }
  ReadHandlerVersion();
  // At most one of the two callbacks runs. A missing file without a handler_missing callback falls
  // through to the version test.
  if (HandlerFileMissing() && info->handler_missing != nullptr) {
    info->handler_missing(CrashHandler_GetHandlerPath().c_str());
  } else if (s.versionMajor != kExpectedHandlerMajor && info->version_mismatch != nullptr) {
    info->version_mismatch(kExpectedHandlerVersion, s.versionText);
  }
  s.startThread = info->start_thread;
  s.threadFinished = info->thread_finished;
  // An event that isn't valid isn't kept, so a null test is enough elsewhere to tell whether there
  // is one.
  if (!result && s.crashEvent != nullptr) {
    delete s.crashEvent;
    s.crashEvent = nullptr;
  }
  s.initialised = result;
  return result;
}

// Call it before CrashHandler_StartMonitor: the command line is built once, and flags set
// afterwards no longer reach the handler.
bool CrashHandler_CmdlineSetOptions(const CrashHandlerCmdlineOptions* options) {
  if (!State().initialised) {
    CrashLog(kCrashLogError, "The library hasn't been successfully initialized before.\n");
    return false;
  }
  if (options == nullptr) {
    CrashLog(kCrashLogError, "The given pointer to %s can't be equal to null.\n", "CrashHandler_CmdlineSetOptions");
    return false;
  }
  const std::pair<uint8_t, uint16_t> kFlags[] = {
      {options->allow_popup_display, kOptAllowPopupDisplay},
      {options->allow_crash_upload, kOptAllowCrashUpload},
      {options->allow_dump_generation, kOptAllowDumpGeneration},
      {options->allow_jira_creation, kOptAllowJiraCreation},
      {options->allow_runtime_dump_generation, kOptAllowRuntimeDumpGeneration},
      {options->wfh_build, kOptWfhBuild},
      {options->perfbot, kOptPerfbot},
      {options->force_fulldump, kOptForceFulldump},
      {options->allow_popup_config_display, kOptAllowPopupConfigDisplay},
      {options->packaged_build, kOptPackagedBuild},
      {options->allow_old_crashes_reupload, kOptAllowOldCrashesReupload},
      {options->enable_save_mote_events_feature, kOptEnableSaveMoteEventsFeature},
      {options->allow_popup_display_post_preload, kOptAllowPopupDisplayPostPreload},
      {options->allow_crash_procedure_timeout, kOptAllowCrashProcedureTimeout},
  };
  bool ok = true;
  for (const auto& [byte, index] : kFlags) {
    // Only the exact value 1 sets a flag: 0 and 2 both leave the slot as it is, so a flag set by
    // an earlier call can't be taken back here.
    if (byte == 1) ok &= SetCrashOption(&State().options, index, CrashFlagValue());
  }
  return ok;
}

// Unlike an option, the value is read when the data file is written, so it can still be changed
// while the game runs.
void CrashHandler_SetSessionId(uint64_t sessionId) { SetCrashDataUint64(&State().data, kDataKeySessionId, sessionId); }

void CrashHandler_SetGameExe(const char* name) { SetCrashDataText(&State().data, kDataKeyGameExe, name); }

bool CrashHandler_AddArchiveFile(const CrashArchiveFile* file) { return AddCrashArchiveFile(&State().archive, file); }

bool CrashHandler_StartMonitor() {
  LibraryState& s = State();
  if (!s.initialised) {
    CrashLog(kCrashLogError, "The library hasn't been successfully initialized before.\n");
    return false;
  }
  if (s.startThread == nullptr || s.threadFinished == nullptr) {
    CrashLog(kCrashLogError,
             "One of the thread callback is equal to nullptr. Must be initialized in CrashHandlerInitInfo struct.\n");
    return false;
  }
  if (HandlerFileMissing()) {
    CrashLog(kCrashLogError, "The external crash handler exec at [%s] hasn't been found.\n",
             ToUtf8(CrashHandler_GetHandlerPath()).c_str());
    // No monitor will use the name: a crash must not leave it behind.
    RemoveMutexNameAtExit();
    return false;
  }
  // Built here, on the main thread, so the monitor only reads it.
  CrashHandler_GetCommandLine();
  BuildTimeCode();
  // Also without a reserved name: the exit must wait for a handler start.
  RegisterExitHook();
  if (!s.startThread(MonitorThreadBody)) {
    CrashLog(kCrashLogError, "Impossible to create the crash handler thread.\n");
    RemoveMutexNameAtExit();
    return false;
  }
  return true;
}

bool CrashHandler_GameCrashed(const platform::ExceptionPointers* pointers, uint32_t threadId) {
  LibraryState& s = State();
  // Done before the checks below, so the evidence is attempted even when the call is refused. The
  // file gets no content: its existence is the message.
  int evidence = platform::CreateFileForFault(s.crashedPathUtf8, true);
  if (evidence < 0) {
    CrashLog(kCrashLogError, "Failed to create the crash evidence file (error code %u)\n", platform::GetLastError());
  } else {
    platform::CloseFileForFault(evidence);
  }
  if (!s.initialised) {
    CrashLog(kCrashLogError, "The library hasn't been successfully initialized before.\n");
    return false;
  }
  if (pointers == nullptr) {
    CrashLog(kCrashLogError,
             "[%s]: The given parameter can't be equal to nullptr, but must pointing to a _EXCEPTION_POINTERS "
             "struct.\n",
             "CrashHandler_GameCrashed");
    return false;
  }
  // The addresses stored below have a meaning in this process only, so the handler has to read
  // what they point to out of our memory.
  s.exceptionInfo.clientPointers = 1;
  s.exceptionInfo.threadId = threadId;
  s.exceptionInfo.exceptionRecordAddress = reinterpret_cast<uintptr_t>(pointers->exceptionRecord);
  s.exceptionInfo.contextRecordAddress = reinterpret_cast<uintptr_t>(pointers->contextRecord);
  // Points back into the block itself, 16 bytes from its start: a block at 0x1000 gives 0x1010. A
  // change to the block's layout must keep this offset right.
  s.exceptionInfo.exceptionPointersAddress = reinterpret_cast<uintptr_t>(&s.exceptionInfo) + 16;
  return true;
}

// Called after CrashHandler_GameCrashed on the crashed thread, which it holds until the monitor
// has finished the hand-over.
void CrashHandler_WakeMonitor() {
  LibraryState& s = State();
  // Written before the event is set, because the handler may want the file as soon as the monitor
  // lets it go on.
  CrashHandler_WriteDataFile();
  if (s.crashEvent != nullptr && s.crashEvent->Set()) {
    // The monitor must consume the signal first. Waiting at once on the same auto-reset event
    // could take back the signal just set, and the monitor would miss the crash.
    platform::SleepMilliseconds(kHandOverSleepMs);
    // Waits up to five minutes for the monitor's answering Set. The result isn't used: the thread
    // goes on either way.
    s.crashEvent->Wait(300000);
    return;
  }
  CrashLog(kCrashLogError, "Impossible to set the crash event to wake the crash handler thread. ( %s handle )\n",
           s.crashEvent != nullptr ? "Invalid" : "Null");
}

// Built at the first call and then kept; the reference stays valid because the state isn't
// destroyed.
const std::wstring& CrashHandler_GetHandlerPath() {
  LibraryState& s = State();
  if (!s.handlerPathBuilt) {
    s.handlerPath = HandlerPathBeside(platform::ExecutablePath(kPathLimit));
    s.handlerPathBuilt = true;
  }
  return s.handlerPath;
}

// Fixes the line at the first call, so later options have no effect on it. It also fills the
// argument list that Launch passes on, which is why callers that ignore the returned text still
// need the call.
const std::wstring& CrashHandler_GetCommandLine() {
  LibraryState& s = State();
  if (!s.commandLineBuilt) {
    s.commandLine = BuildCrashCommandLine(s.options, CrashHandler_GetHandlerPath());
    s.commandLineBuilt = true;
    CrashLog(kCrashLogNote, "Generated command line: [%s]\n", ToUtf8(s.commandLine.text).c_str());
  }
  return s.commandLine.text;
}

void CrashHandler_CreateFolders() {
  LibraryState& s = State();
  if (!s.appDataRead) {
    std::wstring base = platform::LocalAppDataFolder();
    // An empty base isn't fatal: the path then becomes relative and starts at the vendor folder.
    if (base.empty()) CrashLog(kCrashLogError, "Impossible to create the game executable folder path\n.");
    s.crashReportsFolder = CrashReportsFolderPath(base, s.productFolder);
    s.appDataRead = true;
  }
  // Outside the test above, so a repeated call makes folders that have been deleted since, while
  // the path itself stays the same.
  CreateCrashReportsTree(s.crashReportsFolder);
}

const std::wstring& CrashHandler_GetCrashReportsFolder() {
  if (!State().appDataRead) CrashHandler_CreateFolders();
  return State().crashReportsFolder;
}

const std::wstring& CrashHandler_GetRunFolder() {
  LibraryState& s = State();
  // A flag is used because an empty path is a possible answer: when neither place can be used,
  // that result is kept and not tried again.
  if (!s.runFolderBuilt) {
    BuildTimeCode();
    s.runFolder =
        PrepareRunFolder(platform::TemporaryFolder(), platform::PrivateFallbackFolder(), s.productFolder, s.timeCode);
    s.runFolderBuilt = true;
  }
  return s.runFolder;
}

bool CrashHandler_WriteDataFile() {
  LibraryState& s = State();
  // Uses the narrow path prepared during initialisation, so the crashed thread has no path to
  // build or convert.
  return WriteCrashDataFile(s.dataFilePathUtf8, s.data, s.archive);
}

// Empty until a version has been read from the handler's file.
const char* CrashHandler_GetHandlerVersion() { return State().versionText; }
