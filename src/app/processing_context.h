// All run-time state of the processing pipeline.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "config/download_records.h"
#include "platform/folder_lock.h"
#include "platform/process.h"
#include "transfer/http_request_manager.h"
#include "ui/progress_window.h"

enum class PipelineState : int32_t {
  LoadConfig = 0,
  StartGvs = 1,
  WaitGvs = 2,
  ResolveEntries = 3,
  CheckBuild = 4,
  PrepareFiles = 5,
  StartDownloads = 6,
  WaitDownloads = 7,
  Done = 8,
  Failed = 9,
};

enum class SamplingDecision : int32_t {
  Undecided = 0,
  Sampled = 1,
  NotSampled = 2,
};

struct ProcessingContext {
  ProcessingContext() = default;
  // Closes the progress window first, then releases the rest.
  ~ProcessingContext();
  ProcessingContext(const ProcessingContext&) = delete;
  ProcessingContext& operator=(const ProcessingContext&) = delete;

  // Calls `callback(entry, standardGroup)` then `(entry, devGroup)` for
  // every entry in order.
  void ForEachDynamicEntryGroup(
      const std::function<void(const DynamicRuntimeEntry&, const DownloadGroupInfo&)>& callback) const;
  void ForEachDynamicEntryGroup(const std::function<void(DynamicRuntimeEntry&, DownloadGroupInfo&)>& callback);

  // `entries` refer to the records of `configs`: never change `configs`
  // while `entries` is in use.
  std::vector<DownloadSubConfig> configs;
  std::vector<DynamicRuntimeEntry> entries;
  std::unique_ptr<HttpRequestManager> gvsRequests;
  std::unique_ptr<HttpRequestManager> fileRequests;
  uint64_t gvsRequestCount = 0;
  uint64_t skippedFileCount = 0;
  std::wstring gvsGroupIdOverride;
  SamplingDecision samplingDecision = SamplingDecision::Undecided;
  platform::ModuleHandle moduleInstance = nullptr;
  std::unique_ptr<ProgressWindow> progressWindow;
  PipelineState state = PipelineState::LoadConfig;
  // The folders this run holds against other downloaders until the context
  // goes: the working directory (app/run_lock.h) and the download folders
  // it changes; per download folder, whether this run may change it
  // (transfer/download_folder_claims.h). ResetContext keeps both.
  platform::FolderLocks folderLocks;
  std::map<std::wstring, bool> downloadFolderClaims;
};
