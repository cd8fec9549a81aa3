#include "app/pipeline.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "config/download_config.h"
#include "config/entry_resolution.h"
#include "config/version_files.h"
#include "gvs/gvs_requests.h"
#include "log/text.h"
#include "transfer/download_folder_claims.h"
#include "transfer/download_history.h"
#include "transfer/file_downloads.h"
#include "transfer/http_request_manager.h"
#include "ui/progress_window.h"

namespace {

constexpr size_t kRecordTextSize = 256;

bool AnyGroupHasFiles(const ProcessingContext& context) {
  bool found = false;
  // The visitor has no way to stop early, so the walk goes on after a hit. A single file in either
  // group of one entry is enough.
  context.ForEachDynamicEntryGroup([&found](const DynamicRuntimeEntry&, const DownloadGroupInfo& group) {
    if (!group.files.empty()) found = true;
  });
  return found;
}

PipelineState LoadConfig(const CommandLineOptions& options, PersistentData& history, ProcessingContext& context) {
  if (!LoadDownloadConfiguration(context, options)) return PipelineState::Failed;
  if (!context.entries.empty()) return PipelineState::StartGvs;
  CleanupOrphanedFiles(history, context);
  // This sets context.state back to LoadConfig, but the run loop then stores the Done returned
  // below, so the run still ends.
  ResetContext(context);
  return PipelineState::Done;
}

PipelineState StartGvs(ProcessingContext& context) {
  CreateGvsRequests(context);
  return context.gvsRequestCount != 0 ? PipelineState::WaitGvs : PipelineState::ResolveEntries;
}

PipelineState WaitGvs(ProcessingContext& context) {
  // Without a batch there is nothing to wait for.
  if (!context.gvsRequests) return PipelineState::ResolveEntries;
  if (!context.gvsRequests->AllFinished()) {
    // Returning the same state makes the run loop sleep before the next poll. Completion is tested
    // before polling, so a batch that finishes during this poll is noticed one step later.
    context.gvsRequests->Poll();
    return PipelineState::WaitGvs;
  }
  // The batch stays in the context after its responses are used, because the shutdown event later
  // reads its failed requests.
  ProcessGvsResponses(*context.gvsRequests, context.entries);
  return PipelineState::ResolveEntries;
}

PipelineState ResolveEntries(ProcessingContext& context) {
  ResolveVersionVariables(context.entries);
  // Until this point the decision is Undecided, and a run that stops earlier sends no shutdown
  // event.
  context.samplingDecision = DecideSampling(context.entries);
  return PipelineState::CheckBuild;
}

PipelineState CheckBuild(ProcessingContext& context) {
  CheckBuildVersions(context.entries);
  return PipelineState::PrepareFiles;
}

PipelineState PrepareFiles(PersistentData& history, ProcessingContext& context) {
  GenerateDownloadFilenames(context.entries);
  // Held before any of their files is touched.
  ClaimDownloadFolders(context);
  CleanupOrphanedFiles(history, context);
  if (AnyGroupHasFiles(context)) return PipelineState::StartDownloads;
  UpdateVersionFiles(context, history);
  history.Save(kHistoryFileName);
  return PipelineState::Done;
}

PipelineState StartDownloads(const CommandLineOptions& options, PersistentData& history,
                             ProcessingContext& context) {
  bool started = StartFileDownloads(context, history);
  if (ShouldOpenProgressWindow(started, context, options)) {
    context.progressWindow = std::make_unique<ProgressWindow>(ProgressWindowFlags(options.windowMode));
    context.progressWindow->Start(context.moduleInstance, kProgressWindowTitle);
  }
  // The next state is the same whether or not a download started, so the closing work is done in
  // one place. With no batch, or a finished one, WaitDownloads goes straight to it.
  return PipelineState::WaitDownloads;
}

PipelineState WaitDownloads(PersistentData& history, ProcessingContext& context) {
  if (context.fileRequests && !context.fileRequests->AllFinished()) {
    context.fileRequests->Poll();
    return PipelineState::WaitDownloads;
  }
  CleanupFailedDownloads(context);
  // The history is updated before it is saved, so that the file on disk includes this run's
  // downloads.
  UpdateDownloadHistory(context, history);
  UpdateVersionFiles(context, history);
  history.Save(kHistoryFileName);
  if (context.samplingDecision == SamplingDecision::Sampled) SendDownloadCompleteMoteEvent(context);
  return PipelineState::Done;
}

// Adds one group's counts to a record that both groups of an entry share. With 5 files and 3
// request ids, fileCount grows by 5 and skippedFileCount by 2.
void AddGroup(const DownloadGroupInfo& group, const RequestLookup& lookup, DownloadCompleteRecord& record) {
  record.fileCount += group.files.size();
  // Files already in place got no request.
  if (group.files.size() > group.requestIds.size()) {
    // The sizes are unsigned, so without the test above a group with more requests than files
    // would wrap to a huge count.
    record.skippedFileCount += group.files.size() - group.requestIds.size();
  }
  for (int32_t id : group.requestIds) {
    std::optional<HttpRequestResult> result = lookup(id);
    // An id unknown to the lookup counts neither as failed nor as skipped; its file remains in
    // fileCount only.
    if (!result) continue;
    if (result->status != HC_DONE) ++record.failedFileCount;
    if (result->bytesReceived > 0) record.downloadBytes += static_cast<uint64_t>(result->bytesReceived);
    // Times are summed over requests, so downloads that overlap can add up to more than the time
    // that really passed.
    if (result->elapsedMs > 0) record.downloadMs += static_cast<uint32_t>(result->elapsedMs);
  }
}

}  // namespace

PipelineState RunPipelineStep(const CommandLineOptions& options, PersistentData& history,
                              ProcessingContext& context) {
  switch (context.state) {
    case PipelineState::LoadConfig: return LoadConfig(options, history, context);
    case PipelineState::StartGvs: return StartGvs(context);
    case PipelineState::WaitGvs: return WaitGvs(context);
    case PipelineState::ResolveEntries: return ResolveEntries(context);
    case PipelineState::CheckBuild: return CheckBuild(context);
    case PipelineState::PrepareFiles: return PrepareFiles(history, context);
    case PipelineState::StartDownloads: return StartDownloads(options, history, context);
    case PipelineState::WaitDownloads: return WaitDownloads(history, context);
    case PipelineState::Done: return PipelineState::Done;
    // The run loop already stops when a step returns Failed, so this is reached only if the
    // pipeline is stepped again afterwards.
    case PipelineState::Failed: return PipelineState::Done;
  }
  // Reached only when the state holds a value outside the enumerators.
  return PipelineState::Failed;
}

void ResetContext(ProcessingContext& context) {
  context.state = PipelineState::LoadConfig;
  if (context.progressWindow) {
    context.progressWindow->Close();
    context.progressWindow.reset();
  }
  // Entries refer to records in configs, so they are cleared first.
  context.entries.clear();
  context.configs.clear();
  context.gvsRequests.reset();
  context.fileRequests.reset();
  context.samplingDecision = SamplingDecision::Undecided;
  context.gvsRequestCount = 0;
  context.skippedFileCount = 0;
}

bool ShouldOpenProgressWindow(bool started, const ProcessingContext& context, const CommandLineOptions& options) {
  return started && !context.progressWindow && context.moduleInstance != nullptr &&
         options.windowMode != kWindowModeHidden;
}

// Hidden mode would also get all three flags here; ShouldOpenProgressWindow is what keeps that
// mode from opening a window.
uint32_t ProgressWindowFlags(int32_t windowMode) {
  if (windowMode == kWindowModeTrayOnly) return kProgressWindowTray;
  return kProgressWindowTray | kProgressWindowShow | kProgressWindowMarquee;
}

// The most restrictive entry decides for the whole run. Percentages 100, 30 and 80 give 30, so
// draws 0 to 29 are Sampled and 30 to 99 are NotSampled. No random number is drawn for 0 or 100.
SamplingDecision DecideSampling(const std::vector<DynamicRuntimeEntry>& entries) {
  if (entries.empty()) return SamplingDecision::Sampled;
  uint32_t percent = 100;
  for (const DynamicRuntimeEntry& entry : entries) percent = std::min(percent, entry.samplingPercent);
  if (percent == 0) return SamplingDecision::NotSampled;
  if (percent >= 100) return SamplingDecision::Sampled;
  int draw = std::rand() % 100;
  return static_cast<uint32_t>(draw) < percent ? SamplingDecision::Sampled : SamplingDecision::NotSampled;
}

DownloadCompleteEventData BuildDownloadCompleteEvent(const std::vector<DynamicRuntimeEntry>& entries,
                                                     const RequestLookup& lookup) {
  DownloadCompleteEventData event;
  for (const DynamicRuntimeEntry& entry : entries) {
    DownloadCompleteRecord record;
    record.projectName = entry.config.project;
    char directory[kRecordTextSize] = {};
    ToUtf8Buffer(directory, sizeof directory, entry.config.projectDirectory.c_str());
    record.projectDirectory = directory;
    record.baseFile = entry.config.basefilename;
    // An entry without a GVS request is reported with id 0.
    record.gvsRequestId = entry.gvsRequestId ? static_cast<uint32_t>(*entry.gvsRequestId) : 0;
    AddGroup(entry.standardGroup, lookup, record);
    AddGroup(entry.devGroup, lookup, record);

    // The totals are taken before the record is moved into the event.
    event.total_failed_file_count += record.failedFileCount;
    event.total_skipped_file_count += record.skippedFileCount;
    event.total_download_bytes += record.downloadBytes;
    event.total_download_ms += record.downloadMs;
    event.entries.push_back(std::move(record));
  }
  return event;
}

RequestLookup FileRequestLookup(const ProcessingContext& context) {
  const HttpRequestManager* requests = context.fileRequests.get();
  return [requests](int32_t id) -> std::optional<HttpRequestResult> {
    if (requests == nullptr) return std::nullopt;
    return requests->GetResultById(id);
  };
}

void SendDownloadCompleteMoteEvent(const ProcessingContext& context) {
  BuildDownloadCompleteEvent(context.entries, FileRequestLookup(context)).Send();
}
