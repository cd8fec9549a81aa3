#include "transfer/download_history.h"

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/processing_context.h"
#include "config/destination_paths.h"
#include "log/log.h"
#include "platform/file_system.h"
#include "platform/last_error.h"
#include "transfer/partial_download.h"
#include "transfer/persistent_data.h"
#include "transfer/placed_files.h"

namespace {

std::set<std::wstring> ExpectedPaths(const ProcessingContext& context) {
  std::set<std::wstring> expected;
  context.ForEachDynamicEntryGroup([&](const DynamicRuntimeEntry& entry, const DownloadGroupInfo& group) {
    for (const std::string& name : group.files) expected.insert(GetDestinationPath(entry, name));
  });
  for (const DynamicRuntimeEntry& entry : context.entries) expected.insert(GetVersionFilePath(entry));
  return expected;
}

constexpr std::wstring_view kPartSuffixes[] = {L".part.json", L".part"};

// The file a kept partial download or its sidecar continues; empty for any
// other name.
std::wstring ContinuedFile(const std::wstring& path) {
  for (std::wstring_view suffix : kPartSuffixes) {
    if (path.size() > suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0) {
      return path.substr(0, path.size() - suffix.size());
    }
  }
  return {};
}

// Kept partial downloads (and sidecars) of an entry's files that no entry
// names any more, in any version folder of its download directory: they
// were never recorded, as nothing of them was placed.
void DeleteStalePartialDownloads(const ProcessingContext& context, const std::set<std::wstring>& expected) {
  platform::FileSystem& files = platform::Files();
  std::set<std::wstring> swept;
  for (const DynamicRuntimeEntry& entry : context.entries) {
    const std::wstring directory = GetDownloadDirectory(entry);
    if (!swept.insert(directory).second) continue;
    auto folders = files.ListDirectory(directory);
    if (!folders) continue;
    for (const platform::DirectoryEntry& folder : *folders) {
      if (!folder.isDirectory) continue;
      const std::wstring versionFolder = directory + platform::kPathSeparator + folder.name;
      auto names = files.ListDirectory(versionFolder);
      if (!names) continue;
      for (const platform::DirectoryEntry& name : *names) {
        if (name.isDirectory) continue;
        const std::wstring path = versionFolder + platform::kPathSeparator + name.name;
        const std::wstring continued = ContinuedFile(path);
        if (continued.empty() || expected.count(continued) != 0) continue;
        bool ours = false;
        for (const DynamicRuntimeEntry& owner : context.entries) ours = ours || IsDownloadedFileOf(continued, owner);
        if (ours) files.Delete(path);
      }
    }
  }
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
  std::vector<std::wstring> foreign;
  for (const std::wstring& path : history.Paths()) {
    if (expected.count(path) != 0) continue;
    (IsPlacedFilePath(path) ? orphans : foreign).push_back(path);
  }
  // Paths leave the history together at the end: one pass, however many a
  // damaged history holds.
  std::set<std::wstring> dropped;
  // A recorded path the program would never have placed (a damaged or
  // edited history) is forgotten, never deleted.
  for (const std::wstring& path : foreign) {
    Log(LOG_WARNING, LOG_CORE, L"Not deleting %ls: not a file this program places; dropped from the history",
        path.c_str());
    dropped.insert(path);
  }

  // The game must never find a version file naming files that are gone:
  // an entry's version file goes before any of its files, an orphaned
  // version file before the files beside it. Where that delete fails, the
  // files of that folder stay (and stay recorded) for a later run.
  std::set<std::wstring> keptFolders;
  auto deleteVersionFile = [&](const std::wstring& path) {
    const bool gone = DeleteRecordedFile(path);
    if (!gone) keptFolders.insert(DownloadDirectoryOf(path));
    return gone;
  };
  // A configured entry's version file is an expected path: it keeps its
  // place in the history, where the version-file step after the downloads
  // finds it (and rewrites it, or drops it with the file). Removing it here
  // would move it behind this run's downloads in the saved history.
  std::map<std::wstring, std::vector<const std::wstring*>> downloadsByFolder;
  for (const std::wstring& path : orphans) {
    if (!IsVersionFilePath(path)) downloadsByFolder[DownloadDirectoryOf(path)].push_back(&path);
  }
  for (const DynamicRuntimeEntry& entry : context.entries) {
    auto folder = downloadsByFolder.find(GetDownloadDirectory(entry));
    if (folder == downloadsByFolder.end()) continue;
    for (const std::wstring* path : folder->second) {
      if (!IsDownloadedFileOf(*path, entry)) continue;
      deleteVersionFile(GetVersionFilePath(entry));
      break;
    }
  }
  for (const std::wstring& path : orphans) {
    if (IsVersionFilePath(path) && deleteVersionFile(path)) dropped.insert(path);
  }
  for (const std::wstring& path : orphans) {
    if (IsVersionFilePath(path) || keptFolders.count(DownloadDirectoryOf(path)) != 0) continue;
    if (!DeleteRecordedFile(path)) continue;
    dropped.insert(path);
    // What an unfinished download of it kept goes with it.
    if (ContinuedFile(path).empty()) DeletePartialDownload(path);
  }
  history.RemoveAll(dropped);
  DeleteStalePartialDownloads(context, expected);
}

void UpdateDownloadHistory(ProcessingContext& context, PersistentData& history) {
  if (!context.fileRequests) return;
  const HttpRequestManager& batch = *context.fileRequests;
  context.ForEachDynamicEntryGroup([&](DynamicRuntimeEntry&, DownloadGroupInfo& group) {
    if (group.failed) return;
    for (int32_t id : group.requestIds) {
      auto result = batch.GetResultById(id);
      if (!result || result->status != HC_DONE || history.Contains(result->destination)) continue;
      // Another group's clean-up may have deleted it since (two entries
      // naming the same files): only what is in place is recorded.
      if (!platform::Files().Attributes(result->destination)) continue;
      history.Add(result->destination);
    }
  });
}
