#include "transfer/download_history.h"

#include <set>
#include <vector>

#include "app/processing_context.h"
#include "config/destination_paths.h"
#include "log/log.h"
#include "platform/file_system.h"
#include "platform/last_error.h"
#include "transfer/persistent_data.h"

namespace {

std::set<std::wstring> ExpectedPaths(const ProcessingContext& context) {
  std::set<std::wstring> expected;
  context.ForEachDynamicEntryGroup([&](const DynamicRuntimeEntry& entry, const DownloadGroupInfo& group) {
    for (const std::string& name : group.files) expected.insert(GetDestinationPath(entry, name));
  });
  for (const DynamicRuntimeEntry& entry : context.entries) expected.insert(GetVersionFilePath(entry));
  return expected;
}

}  // namespace

bool DeleteRecordedFile(const std::wstring& path) {
  if (platform::Files().Delete(path)) return true;
  uint32_t error = platform::GetLastError();
  if (error == platform::kErrorFileNotFound || error == platform::kErrorPathNotFound) return true;
  Log(LOG_ERROR, LOG_CORE, L"Failed to delete file: %ls (Error: %lu)", path.c_str(), static_cast<unsigned long>(error));
  return false;
}

void CleanupOrphanedFiles(PersistentData& history, const ProcessingContext& context) {
  const std::set<std::wstring> expected = ExpectedPaths(context);
  std::vector<std::wstring> orphans;
  for (const std::wstring& path : history.Paths()) {
    if (expected.count(path) == 0) orphans.push_back(path);
  }
  for (const std::wstring& path : orphans) {
    if (DeleteRecordedFile(path)) history.Remove(path);
  }
}

void UpdateDownloadHistory(ProcessingContext& context, PersistentData& history) {
  if (!context.fileRequests) return;
  const HttpRequestManager& batch = *context.fileRequests;
  context.ForEachDynamicEntryGroup([&](DynamicRuntimeEntry&, DownloadGroupInfo& group) {
    if (group.failed) return;
    for (int32_t id : group.requestIds) {
      auto result = batch.GetResultById(id);
      if (result && result->status == HC_DONE && !history.Contains(result->destination)) {
        history.Add(result->destination);
      }
    }
  });
}
