#include "transfer/download_history.h"

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/processing_context.h"
#include "config/destination_paths.h"
#include "log/log.h"
#include "log/repeated_line.h"
#include "platform/file_system.h"
#include "platform/last_error.h"
#include "transfer/download_folder_claims.h"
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

// The file a kept partial download or its sidecar continues; empty for any
// other name.
std::wstring ContinuedFile(const std::wstring& path) {
  const std::wstring_view file = WithoutPartSuffix(path);
  return file.size() == path.size() ? std::wstring() : std::wstring(file);
}

// Kept partial downloads (and sidecars) of an entry's files that no entry
// names any more, in any version folder of its download directory: they
// were never recorded, as nothing of them was placed.
void DeleteStalePartialDownloads(const ProcessingContext& context, const std::set<std::wstring>& expected) {
  platform::FileSystem& files = platform::Files();
  std::set<std::wstring> swept;
  for (const DynamicRuntimeEntry& entry : context.entries) {
    // Another run holds that folder: its parts may be that run's.
    if (IsLeftAlone(context, entry)) continue;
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

void CleanupOrphanedFiles(PersistentData& history, ProcessingContext& context) {
  const std::set<std::wstring> expected = ExpectedPaths(context);
  // A configured entry's version file is an expected path: it keeps its
  // place in the history, where the version-file step after the downloads
  // finds it (and rewrites it, or drops it with the file). Removing it here
  // would move it behind this run's downloads in the saved history. It is
  // deleted, though, before any orphaned download of its entry.
  std::map<std::wstring, std::vector<size_t>> entriesByFolder;
  for (size_t e = 0; e < context.entries.size(); ++e) {
    entriesByFolder[GetDownloadDirectory(context.entries[e])].push_back(e);
  }
  std::vector<bool> hasOrphanedDownload(context.entries.size(), false);

  // Orphans are kept by their place in the history, never copied: a
  // damaged history of half a million paths costs no second copy of
  // itself. Paths leave the history together at the end, in one pass.
  std::vector<size_t> orphanedDownloads;
  std::vector<size_t> orphanedVersionFiles;
  std::vector<bool> dropped(history.Size(), false);
  {
    // A recorded path the program would never have placed (a damaged or
    // edited history) is forgotten, never deleted.
    RepeatedLine notDeleted(LOG_WARNING, LOG_CORE,
                            "recorded paths not deleted (not files this program places) and dropped from the history");
    RepeatedLine unlocked(LOG_WARNING, LOG_CORE, kUnlockedFolders);
    // One answer per folder for this pass: a folder that does not exist is
    // not remembered by the claims, and would be looked up on disk again for
    // every recorded path in it.
    std::map<std::wstring, bool> mayChange;
    auto mayChangeFolder = [&](const std::wstring& folder) {
      auto known = mayChange.find(folder);
      if (known != mayChange.end()) return known->second;
      const bool answer = MayChangeFolder(context, folder, &unlocked);
      mayChange.emplace(folder, answer);
      return answer;
    };
    for (size_t i = 0; i < history.Size(); ++i) {
      const std::wstring path = history.PathAt(i);
      if (expected.count(path) != 0) continue;
      if (!IsPlacedFilePath(path)) {
        if (notDeleted.Next()) {
          Log(LOG_WARNING, LOG_CORE, L"Not deleting %ls: not a file this program places; dropped from the history",
              path.c_str());
        }
        dropped[i] = true;
        continue;
      }
      // In a folder another run holds, an orphan stays, and stays recorded.
      if (!mayChangeFolder(DownloadDirectoryOf(path))) continue;
      if (IsVersionFilePath(path)) {
        orphanedVersionFiles.push_back(i);
        continue;
      }
      orphanedDownloads.push_back(i);
      auto folder = entriesByFolder.find(DownloadDirectoryOf(path));
      if (folder == entriesByFolder.end()) continue;
      for (size_t e : folder->second) {
        if (IsDownloadedFileOf(path, context.entries[e])) hasOrphanedDownload[e] = true;
      }
    }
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
  for (size_t e = 0; e < context.entries.size(); ++e) {
    if (hasOrphanedDownload[e]) deleteVersionFile(GetVersionFilePath(context.entries[e]));
  }
  for (size_t i : orphanedVersionFiles) {
    if (deleteVersionFile(history.PathAt(i))) dropped[i] = true;
  }
  for (size_t i : orphanedDownloads) {
    const std::wstring path = history.PathAt(i);
    if (!keptFolders.empty() && keptFolders.count(DownloadDirectoryOf(path)) != 0) continue;
    if (!DeleteRecordedFile(path)) continue;
    dropped[i] = true;
    // What an unfinished download of it kept goes with it.
    if (ContinuedFile(path).empty()) DeletePartialDownload(path);
  }
  history.RemoveMarked(dropped);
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

void ForgetVanishedFiles(ProcessingContext& context, PersistentData& history) {
  for (const DynamicRuntimeEntry& entry : context.entries) {
    if (IsLeftAlone(context, entry)) continue;
    std::vector<std::wstring> paths = GetFullDestinationPaths(entry);
    paths.push_back(GetVersionFilePath(entry));
    for (const std::wstring& path : paths) {
      if (history.Contains(path) && !platform::Files().Attributes(path)) history.Remove(path);
    }
  }
}
