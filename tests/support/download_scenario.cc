#include "support/download_scenario.h"

#include <chrono>
#include <thread>

#include "config/version_files.h"
#include "transfer/download_folder_claims.h"
#include "transfer/download_history.h"
#include "transfer/file_downloads.h"

DownloadSubConfig ScenarioConfig(const std::string& project, const std::wstring& projectDirectory,
                                 const std::wstring& cdnURL) {
  DownloadSubConfig config;
  config.project = project;
  config.projectDirectory = projectDirectory;
  config.cdnURL = cdnURL;
  config.gvsURL = "https://gvs.invalid/v1";
  config.configId = project + "-config";
  config.basefilename = project;
  config.engineVersion = "9.1";
  config.vexRestrict = "pc";
  config.fileTimeoutMilliseconds = 20000;
  config.fileConnectTimeoutMilliseconds = 2000;
  return config;
}

void FillContext(ProcessingContext& context, const std::vector<ScenarioEntry>& entries) {
  context.entries.clear();
  context.configs.clear();
  // All records are in place before the first runtime entry is built from one, so no later growth
  // of configs can move them.
  for (const ScenarioEntry& e : entries) context.configs.push_back(e.config);
  context.entries.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    DynamicRuntimeEntry& entry = context.entries.emplace_back(context.configs[i]);
    entry.version = entries[i].version;
    entry.buildVersionMismatch = entries[i].buildVersionMismatch;
    entry.standardGroup.files = entries[i].standardFiles;
    entry.devGroup.files = entries[i].devFiles;
  }
}

// Gives up silently after 120 seconds, so a hung batch ends in a failed expectation rather than a
// stuck test. A caller that must know whether the batch finished has to ask AllFinished itself.
void WaitForBatch(HttpRequestManager& batch) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!batch.AllFinished() && std::chrono::steady_clock::now() < deadline) {
    batch.Poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

ScenarioRun RunFileStates(ProcessingContext& context, PersistentData& history, const std::wstring& historyFile) {
  ScenarioRun run;
  ClaimDownloadFolders(context);
  CleanupOrphanedFiles(history, context);
  bool anyName = false;
  context.ForEachDynamicEntryGroup([&](const DynamicRuntimeEntry&, const DownloadGroupInfo& group) {
    if (!group.files.empty()) anyName = true;
  });
  if (!anyName) {
    UpdateVersionFiles(context, history);
    history.Save(historyFile);
    return run;
  }
  run.downloadsStarted = StartFileDownloads(context, history);
  WaitForBatch(*context.fileRequests);
  run.requestCount = context.fileRequests->GetRequestCount();
  CleanupFailedDownloads(context);
  UpdateDownloadHistory(context, history);
  UpdateVersionFiles(context, history);
  history.Save(historyFile);
  return run;
}
