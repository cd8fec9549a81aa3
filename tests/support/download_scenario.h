// Building a processing context by hand and running the file-handling
// states of the pipeline over it, in the order the pipeline calls them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/processing_context.h"
#include "config/download_records.h"
#include "transfer/persistent_data.h"

// One configured entry with what the earlier states would have set.
struct ScenarioEntry {
  DownloadSubConfig config;
  std::optional<int32_t> version;
  bool buildVersionMismatch = false;
  std::vector<std::string> standardFiles;
  std::vector<std::string> devFiles;
};

// A configuration record with the fields the file steps read.
DownloadSubConfig ScenarioConfig(const std::string& project, const std::wstring& projectDirectory,
                                 const std::wstring& cdnURL);

// Fills `context` with the records and runtime entries of `entries`.
void FillContext(ProcessingContext& context, const std::vector<ScenarioEntry>& entries);

// What the run did.
struct ScenarioRun {
  bool downloadsStarted = false;
  size_t requestCount = 0;  // requests of the file batch
};

// PrepareFiles (download folders claimed, orphan clean-up; with no file names at all: version files
// and save), then StartDownloads, then WaitDownloads with its AllFinished /
// Poll loop and 10 ms sleeps, failed-group clean-up, history, version files
// and save to `historyFile`.
ScenarioRun RunFileStates(ProcessingContext& context, PersistentData& history, const std::wstring& historyFile);

// The file batch of the pipeline, polled to its end at the pipeline's rhythm.
void WaitForBatch(HttpRequestManager& batch);
