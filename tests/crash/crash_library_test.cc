// The crash-reporting library's life cycle in one process: its state is
// process-wide and is initialised only once, so the steps run in order in a
// single test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>

#include "crash/crash_handler.h"
#include "crash/crash_protocol.h"
#include "crash/crash_reporting.h"
#include "log/text.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "support/crash_log_capture.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

size_t ErrorsContaining(const CrashLogCapture& log, const std::string& part) {
  size_t n = 0;
  for (const auto& [level, message] : log.messages()) n += level == kCrashLogError && message.find(part) != std::string::npos;
  return n;
}

bool NoThread(void (*)()) { return false; }
void NothingFinished() {}

CrashHandlerInitInfo ThisSystemsInfo() {
  CrashHandlerInitInfo info = ThisProgramsCrashHandlerInfo();
  info.log_callback = CrashLogCapture::Callback();
  info.start_thread = NoThread;
  info.thread_finished = NothingFinished;
  return info;
}

CrashHandlerCmdlineOptions ThisSystemsFlags() {
  CrashHandlerCmdlineOptions flags = ThisProgramsCrashHandlerFlags();
  flags.allow_popup_display = 2;  // only 1 sets a flag
  return flags;
}

// Points the library's folders at `dir`: the temporary folder everywhere
// (TMPDIR on Linux, TMP on Windows), the application-data folder where an
// environment variable moves it (XDG_DATA_HOME on Linux; Windows' known
// folder stays).
void UseSandbox(const TempDir& dir) {
  fs::create_directories(dir.File("tmp"));
  fs::create_directories(dir.File("data"));
  setenv("TMPDIR", dir.File("tmp").c_str(), 1);
  setenv("TMP", dir.File("tmp").c_str(), 1);
  setenv("XDG_DATA_HOME", dir.File("data").c_str(), 1);
}

std::wstring Under(const std::wstring& base, std::initializer_list<const wchar_t*> parts) {
  std::wstring path = base;
  for (const wchar_t* part : parts) path += platform::kPathSeparator + std::wstring(part);
  return path;
}

TEST(CrashLibrary, LifeCycle) {
  TempDir dir;
  UseSandbox(dir);
  CrashLogCapture log;
  const std::string notInitialised = "The library hasn't been successfully initialized before.\n";

  // Before initialisation every operation refuses.
  CrashHandlerCmdlineOptions flags = ThisSystemsFlags();
  EXPECT_FALSE(CrashHandler_CmdlineSetOptions(&flags));
  EXPECT_FALSE(CrashHandler_StartMonitor());
  int record = 0, context = 0;
  platform::ExceptionPointers pointers{&record, &context};
  EXPECT_FALSE(CrashHandler_GameCrashed(&pointers, 1));
  EXPECT_EQ(log.Count(kCrashLogError, notInitialised), 3u);
  EXPECT_EQ(ErrorsContaining(log, "Failed to create the crash evidence file (error code "), 1u);
  EXPECT_FALSE(CrashHandler_Initialize(nullptr));
  // No event yet: the faulting thread does not wait at all.
  CrashHandler_WakeMonitor();
  EXPECT_EQ(log.Count(kCrashLogError,
                      "Impossible to set the crash event to wake the crash handler thread. ( Null handle )\n"),
            1u);

  // Without a log callback the library stays silent and uninitialised.
  log.Clear();
  CrashHandlerInitInfo info = ThisSystemsInfo();
  info.log_callback = nullptr;
  EXPECT_FALSE(CrashHandler_Initialize(&info));
  EXPECT_TRUE(log.messages().empty());

  // An absent first-party project fails the required check.
  info.log_callback = CrashLogCapture::Callback();
  info.first_party_project = nullptr;
  EXPECT_FALSE(CrashHandler_Initialize(&info));
  EXPECT_EQ(log.Count(kCrashLogError, "At least one required argument ( --first_party_project ) isn't correctly set.\n"),
            1u);
  EXPECT_FALSE(CrashHandler_CmdlineSetOptions(&flags));

  // This system's values succeed; the handler built beside the tests is found
  // and its version read from its "hlrver" section.
  log.Clear();
  info.first_party_project = "";
  EXPECT_TRUE(CrashHandler_Initialize(&info));
  EXPECT_EQ(log.Count(kCrashLogNote, "Crash handler event created.\n"), 1u);
  EXPECT_STREQ(CrashHandler_GetHandlerVersion(), "2.2.0");
  EXPECT_EQ(ErrorsContaining(log, ""), 0u);
  EXPECT_TRUE(CrashHandler_Initialize(&info));
  EXPECT_EQ(log.Count(kCrashLogError, "The library has already been initialized.\n"), 1u);

  std::wstring reports = CrashHandler_GetCrashReportsFolder();
  std::wstring run = CrashHandler_GetRunFolder();
  EXPECT_EQ(reports, Under(platform::LocalAppDataFolder(), {L"Brevandyne", L"Hollow Ridge Patch Downloader",
                                                             L"crash_reports"}));
  ASSERT_EQ(run.rfind(Under(ToWide(dir.File("tmp")), {L"Brevandyne", L"Hollow Ridge Patch Downloader", L""}), 0), 0u);
  EXPECT_TRUE(fs::is_directory(fs::path(run)));
  EXPECT_TRUE(fs::is_directory(fs::path(reports) / "uploaded" / "failed_attempts"));
  std::string timeCode = ToUtf8(run.substr(run.find_last_of(platform::kPathSeparator) + 1));
  EXPECT_EQ(timeCode.size(), kCrashTimeCodeLength);

  // The line is frozen at its first generation: flags set later stay off it.
  std::wstring line = CrashHandler_GetCommandLine();
  EXPECT_EQ(line.rfind(CrashHandler_GetHandlerPath() + L" --project \"vexdownloader\" ", 0), 0u);
  EXPECT_NE(line.find(L" --shared_mutex_name \"namedMutex-" + ToWide(timeCode) + L"\" "), std::wstring::npos);
  EXPECT_NE(line.find(L" --folder_temp \"" + run + L"\" --fullpath_datafile \"" + Under(run, {L"datafile.json"}) +
                      L"\" "),
            std::wstring::npos);
  EXPECT_NE(line.find(L" --first_party \"standalone\" --first_party_project \"\""), std::wstring::npos);
  EXPECT_EQ(line.find(L"--opt-"), std::wstring::npos);
  EXPECT_TRUE(CrashHandler_CmdlineSetOptions(&flags));
  EXPECT_EQ(CrashHandler_GetCommandLine(), line);

  // The same flags again: one error per flag that is 1.
  log.Clear();
  EXPECT_FALSE(CrashHandler_CmdlineSetOptions(&flags));
  EXPECT_EQ(ErrorsContaining(log, "has already been given before"), 7u);
  EXPECT_EQ(log.Count(kCrashLogError,
                      "The Argument '--opt-packaged_build' has already been given before. You can't init multiple "
                      "times the same argument.\n"),
            1u);
  EXPECT_FALSE(CrashHandler_CmdlineSetOptions(nullptr));
  EXPECT_EQ(log.Count(kCrashLogError, "The given pointer to CrashHandler_CmdlineSetOptions can't be equal to null.\n"),
            1u);

  // The start_thread callback that cannot start a thread.
  log.Clear();
  EXPECT_FALSE(CrashHandler_StartMonitor());
  EXPECT_EQ(log.Count(kCrashLogError, "Impossible to create the crash handler thread.\n"), 1u);

  // The exception-information block at the address the handler is given.
  size_t at = line.find(L"--exception_info_addr ");
  ASSERT_NE(at, std::wstring::npos);
  uint64_t address = std::stoull(ToUtf8(line.substr(at + 22)));
  const auto* block = reinterpret_cast<const CrashExceptionInfoBlock*>(static_cast<uintptr_t>(address));
  EXPECT_FALSE(CrashHandler_GameCrashed(nullptr, 5));
  EXPECT_TRUE(CrashHandler_GameCrashed(&pointers, 4242));
  // Packed fields: read them by value.
  uint32_t threadId = block->threadId;
  uint32_t clientPointers = block->clientPointers;
  uint64_t pointersAddress = block->exceptionPointersAddress;
  uint64_t recordAddress = block->exceptionRecordAddress;
  uint64_t contextAddress = block->contextRecordAddress;
  EXPECT_EQ(threadId, 4242u);
  EXPECT_EQ(clientPointers, 1u);
  EXPECT_EQ(pointersAddress, address + 16);
  EXPECT_EQ(recordAddress, reinterpret_cast<uintptr_t>(&record));
  EXPECT_EQ(contextAddress, reinterpret_cast<uintptr_t>(&context));
  EXPECT_TRUE(fs::exists(fs::path(run) / "~crashed"));

  CrashHandler_SetGameExe("vexdownloader");
  EXPECT_TRUE(CrashHandler_WriteDataFile());
  EXPECT_NE(ReadFileBytes(ToUtf8(Under(run, {L"datafile.json"}))).find("\"dcontext_gameexe\": \"vexdownloader\""),
            std::string::npos);
  SetCrashLogCallback(nullptr);
}

}  // namespace
