#include "app/downloader_main.h"

#include <cstdlib>
#include <memory>

#include "app/command_line.h"
#include "app/command_line_options.h"
#include "app/help_and_version.h"
#include "app/orderly_stop.h"
#include "app/pipeline.h"
#include "app/pipeline_wait.h"
#include "app/processing_context.h"
#include "app/run_lock.h"
#include "app/run_loop.h"
#include "app/run_summary.h"
#include "app/shutdown_event.h"
#include "app/working_directory.h"
#include "crash/crash_reporting.h"
#include "gvs/crypto_provider.h"
#include "gvs/gvs_keys.h"
#include "log/log.h"
#include "network/network_session.h"
#include "network/online_core.h"
#include "network/telemetry_events.h"
#include "platform/clock.h"
#include "platform/file_size_limit.h"
#include "platform/last_error.h"
#include "platform/open_file_limit.h"
#include "platform/process.h"
#include "platform/stop_request.h"
#include "transfer/persistent_data.h"

int RunDownloader(const std::vector<std::wstring>& arguments) {
  // Asked for help or the version, the program answers and does nothing
  // else: not even the log is made.
  InformationRequest request = FindInformationRequest(arguments);
  if (request != InformationRequest::kNone) {
    AnswerInformationRequest(request);
    return 0;
  }
  // The log comes first, so it lands in the directory the process started in.
  OpenLog();
  RunTiming timing;
  timing.startTime = platform::MonotonicNanoseconds();
  LogGvsTestKeyWarning();
  // More room for descriptors; the transfers need few whatever the limit.
  platform::RaiseOpenFileLimit();
  platform::FailWritesBeyondFileSizeLimit();
  // From here SIGTERM, SIGINT or SIGHUP (on Windows the console's Ctrl-C or
  // close) ends the run in order.
  if (!platform::WatchStopRequests()) {
    Log(LOG_WARNING, LOG_MAIN, L"Cannot watch for stop requests: %ls", platform::LastErrorReason().c_str());
  }
  auto options = std::make_unique<CommandLineOptions>();
  StartCrashReporting();
  std::srand(static_cast<unsigned>(platform::TickCount64() & 0xFFFFFFFFu));
  ParseCommandLineArguments(arguments, *options);
  Mote_SetFirstParty(options->firstParty);
  // False: the program's own folder belongs to the system; nothing is read
  // or written there.
  const bool inWorkingDirectory = SetWorkingDirectory(*options);
  Network_OpenSession();
  OnlineCore_Init(true);
  InitCryptoProvider();

  auto context = std::make_unique<ProcessingContext>();
  context->moduleInstance = platform::CurrentModule();
  context->gvsGroupIdOverride = options->gvsGroupId;

  // Before the history is read: a second downloader on this folder reads
  // nothing, sends nothing and writes nothing, and ends as a run ends.
  RunLock runLock;
  if (inWorkingDirectory) runLock = LockWorkingDirectory(context->folderLocks);
  // Until now a run may share the log with a busy one; this one owns it.
  if (runLock.state == RunLockState::kHeld) TruncateLogForThisRun();
  auto history = std::make_unique<PersistentData>();
  if (inWorkingDirectory && runLock.state != RunLockState::kBusy) {
    if (!options->skipPersistentData && !history->Load(kHistoryFileName)) {
      Log(LOG_ERROR, LOG_JSON, "Failed to load download history from %ls", kHistoryFileName);
    }
    // Between unchanged steps the loop waits on the batch in flight, which
    // may end the wait once its transfers have work.
    auto wait = [&](uint32_t maxMs) {
      if (!WaitForWork(*context, maxMs)) platform::SleepMilliseconds(maxMs);
    };
    bool stopped = RunLoop([&] { return RunPipelineStep(*options, *history, *context); }, *context, timing,
                           [] { return platform::StopRequested(); }, wait);
    if (stopped) StopPipeline(*history, *context);
  }

  OnlineCore_Shutdown();
  if (context->progressWindow) {
    context->progressWindow->Close();
    context->progressWindow.reset();
  }
  uint64_t endTime = platform::MonotonicNanoseconds();
  SendShutdownEvent(*context, timing, endTime);
  Network_CloseSession();
  LogRunSummary(*context, platform::MonotonicNanoseconds() - timing.startTime);
  CloseLog();
  history.reset();
  context.reset();
  options.reset();
  runLock.file.reset();
  return 0;
}
