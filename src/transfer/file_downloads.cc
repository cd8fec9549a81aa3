#include "transfer/file_downloads.h"

#include <memory>

#include "app/processing_context.h"
#include "config/destination_paths.h"
#include "log/log.h"
#include "log/text.h"
#include "network/telemetry_events.h"
#include "platform/file_system.h"
#include "platform/last_error.h"
#include "transfer/download_folder_claims.h"
#include "transfer/persistent_data.h"

namespace {

constexpr size_t kProjectDirectoryBytes = 256;

bool IsExistingDirectory(const std::wstring& path) {
  auto attributes = platform::Files().Attributes(path);
  return attributes && attributes->isDirectory;
}

// Resets the group, then decides file by file. A file is skipped only when it is both recorded and
// on disk; one that is on disk but not recorded is requested again.
void StartGroupDownloads(ProcessingContext& context, PersistentData& history, DynamicRuntimeEntry& entry,
                         DownloadGroupInfo& group) {
  group.requestIds.clear();
  group.failed = false;
  const DownloadSubConfig& config = entry.config;
  for (const std::string& name : group.files) {
    const std::wstring destination = GetDestinationPath(entry, name);
    const bool present = platform::Files().Attributes(destination).has_value();
    const bool known = history.Contains(destination);
    if (known && present) {
      ++context.skippedFileCount;
      continue;
    }
    // Recorded but gone from disk. UpdateDownloadHistory adds only paths the history lacks, so
    // dropping it here makes a successful download enter as a new record.
    if (known) history.Remove(destination);

    // The name is appended with no separator, so the configured URL has to bring its own: a base
    // ending in files/ and the name a.bin give files/a.bin.
    HttpRequestParams params(ToUtf8(config.cdnURL) + name, destination, 0);
    params.timeoutMs = config.fileTimeoutMilliseconds;
    params.connectTimeoutMs = config.fileConnectTimeoutMilliseconds;
    auto id = context.fileRequests->AddRequest(params, &OnTransferFinished);
    if (id) {
      group.requestIds.push_back(*id);
      continue;
    }
    std::wstring groupName = ToWide(GroupName(group.kind));
    Log(LOG_ERROR, LOG_CORE, L"Failed to add download request for %ls file: %ls", groupName.c_str(),
        destination.c_str());
    // The loop goes on, so the group's other files may still be transferred;
    // CleanupFailedDownloads deletes them afterwards because of this flag.
    group.failed = true;
  }
}

void SendDownloadStartEvent(const ProcessingContext& context) {
  DownloadStartEventData event;
  event.skipped_file_count = context.skippedFileCount;
  for (const DynamicRuntimeEntry& entry : context.entries) {
    const DownloadSubConfig& config = entry.config;
    DownloadStartRecord record;
    record.project_name = config.project;
    char directory[kProjectDirectoryBytes];
    ToUtf8Buffer(directory, sizeof directory, config.projectDirectory.c_str());
    record.project_directory = directory;
    record.gvs_config_id = config.configId;
    record.gvs_group_id = config.gvsGroupID;
    record.gvs_request_id = entry.gvsRequestId ? static_cast<uint32_t>(*entry.gvsRequestId) : 0;
    record.base_file = config.basefilename;
    record.vex_restrict = config.vexRestrict;
    record.vex_version = entry.version ? *entry.version : 0;
    record.engine_version = config.engineVersion;
    // Counts every configured file of both groups, including those skipped as already in place.
    record.file_count = entry.standardGroup.files.size() + entry.devGroup.files.size();
    event.entries.push_back(std::move(record));
  }
  event.Send();
}

}  // namespace

bool StartFileDownloads(ProcessingContext& context, PersistentData& history) {
  context.fileRequests = std::make_unique<HttpRequestManager>();
  context.skippedFileCount = 0;
  for (DynamicRuntimeEntry& entry : context.entries) {
    // Another run is placing files there.
    if (IsLeftAlone(context, entry)) continue;
    const DownloadSubConfig& config = entry.config;
    // Checked as it is used: a folder written with "\" is the same folder.
    const std::wstring projectDirectory = GetProjectDirectory(config);
    if (!projectDirectory.empty() && !IsExistingDirectory(projectDirectory)) {
      std::wstring project = ToWide(config.project);
      Log(LOG_ERROR, LOG_CORE, L"Project directory does not exist: %ls. Skipping downloads for project '%ls'.",
          projectDirectory.c_str(), project.c_str());
      entry.standardGroup.failed = true;
      entry.devGroup.failed = true;
      ++context.skippedFileCount;
      continue;
    }
    StartGroupDownloads(context, history, entry, entry.standardGroup);
    StartGroupDownloads(context, history, entry, entry.devGroup);
  }

  if (context.samplingDecision == SamplingDecision::Sampled) SendDownloadStartEvent(context);

  bool started = false;
  context.ForEachDynamicEntryGroup([&](const DynamicRuntimeEntry&, const DownloadGroupInfo& group) {
    if (!group.requestIds.empty()) started = true;
  });
  return started;
}

void CleanupFailedDownloads(ProcessingContext& context) {
  if (!context.fileRequests) return;
  const HttpRequestManager& batch = *context.fileRequests;
  context.ForEachDynamicEntryGroup([&](DynamicRuntimeEntry& entry, DownloadGroupInfo& group) {
    if (IsLeftAlone(context, entry)) return;
    const DownloadSubConfig& config = entry.config;
    const char* groupName = GroupName(group.kind);
    for (int32_t id : group.requestIds) {
      auto result = batch.GetResultById(id);
      if (!result || result->status != HC_FAILED) continue;
      group.failed = true;
      std::wstring project = ToWide(config.project);
      std::wstring wideGroup = ToWide(groupName);
      Log(LOG_ERROR, LOG_CORE, L"Download failed for project '%ls' (%ls group): %ls", project.c_str(),
          wideGroup.c_str(), result->destination.c_str());
    }
    if (!group.failed) return;
    Log(LOG_WARNING, LOG_CORE, "Cleaning up all %s files for project '%s' due to failed downloads", groupName,
        config.project.c_str());
    for (const std::string& name : group.files) {
      const std::wstring path = GetDestinationPath(entry, name);
      if (platform::Files().Delete(path)) continue;
      uint32_t error = platform::GetLastError();
      if (error == platform::kErrorFileNotFound || error == platform::kErrorPathNotFound) continue;
      std::wstring wideGroup = ToWide(groupName);
      Log(LOG_ERROR, LOG_CORE, L"Failed to delete %ls file: %ls (Error: %lu)", wideGroup.c_str(), path.c_str(),
          static_cast<unsigned long>(error));
    }
  });
}
