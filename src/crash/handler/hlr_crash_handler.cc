// hlrCrashHandler: watches one downloader process and writes a report when
// it crashes.
//
// It waits on the shared mutex the client's monitor thread holds. The client
// lets go of it only at a crash: the handler then takes it, reads the
// exception information out of the crashed process, writes the report and
// releases it. When the client ends normally the mutex shows as abandoned
// (or the process is gone) and the handler exits without a report, unless
// the run folder shows that the process crashed: then the hand-over was
// missed (this handler was stopped, or too slow to take the mutex in time),
// and the report is written from the files alone. Either way it removes the
// mutex's name.
#include <cstdio>
#include <memory>
#include <string>

#include "crash/crash_protocol.h"
#include "crash/handler/crash_report.h"
#include "crash/handler/handler_main.h"
#include "crash/handler/handler_options.h"
#include "platform/named_mutex.h"
#include "platform/private_files.h"
#include "platform/process_spawn.h"

#ifndef HLR_PRODUCT_VERSION
#error "HLR_PRODUCT_VERSION must be set by the build"
#endif

namespace {

constexpr uint32_t kPollMs = 1000;

int Usage() {
  std::fprintf(stderr,
               "hlrCrashHandler " HLR_PRODUCT_VERSION
               ": started by the downloader with its crash-handler options\n"
               "(--shared_mutex_name, --engine_pid, --exception_info_addr, --folder_crashreport,\n"
               "--fullpath_datafile, --time_code, ...).\n");
  return 2;
}

// The client's run folder holds "~crashed" only after a fault.
void WriteMissedCrashReport(const std::string& runFolder, CrashReportInput input) {
  if (runFolder.empty() || !platform::ReadRegularFileNoFollow(runFolder + "/~crashed")) return;
  input.processGone = true;
  if (WriteCrashReport(input).empty()) std::fprintf(stderr, "hlrCrashHandler: no report folder could be created\n");
}

}  // namespace

int RunCrashHandler(int argc, const char* const* argv) {
  std::optional<HandlerOptions> options = ParseHandlerOptions(argc, argv);
  if (!options) return Usage();
  std::optional<unsigned long long> pid = HandlerOptionNumber(*options, "--engine_pid");
  std::optional<unsigned long long> address = HandlerOptionNumber(*options, "--exception_info_addr");
  auto mutexName = options->values.find("--shared_mutex_name");
  if (!pid || !address || mutexName == options->values.end() || mutexName->second.empty()) return Usage();

  CrashReportInput input;
  input.pid = static_cast<int>(*pid);
  input.exceptionInfoAddress = *address;
  input.crashReportsFolder = options->values["--folder_crashreport"];
  input.dataFilePath = options->values["--fullpath_datafile"];
  input.timeCode = options->values["--time_code"];
  const std::string runFolder = options->values["--folder_temp"];

  std::unique_ptr<platform::NamedMutex> mutex = platform::NamedMutex::Open(mutexName->second);
  if (!mutex) {
    // The client is gone already.
    WriteMissedCrashReport(runFolder, input);
    return 0;
  }

  platform::MutexWait result = platform::MutexWait::kTimedOut;
  while (result == platform::MutexWait::kTimedOut) {
    result = mutex->Wait(kPollMs);
    if (result == platform::MutexWait::kTimedOut && !platform::ProcessExists(static_cast<int>(*pid))) {
      mutex->Unlink();
      WriteMissedCrashReport(runFolder, input);
      return 0;
    }
  }
  if (result != platform::MutexWait::kAcquired) {
    // Abandoned: the client ended, normally or after a crash we missed.
    if (result == platform::MutexWait::kAbandoned) mutex->Release();
    mutex->Unlink();
    WriteMissedCrashReport(runFolder, input);
    return 0;
  }

  std::string folder = WriteCrashReport(input);
  if (folder.empty()) std::fprintf(stderr, "hlrCrashHandler: no report folder could be created\n");
  mutex->Release();
  mutex->Unlink();
  return 0;
}
