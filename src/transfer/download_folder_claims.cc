#include "transfer/download_folder_claims.h"

#include "app/processing_context.h"
#include "config/destination_paths.h"
#include "log/log.h"
#include "log/repeated_line.h"
#include "platform/file_system.h"
#include "platform/last_error.h"
#include "transfer/directory_tree.h"

namespace {

bool IsExistingDirectory(const std::wstring& path) {
  auto attributes = platform::Files().Attributes(path);
  return attributes && attributes->isDirectory;
}

bool HasFiles(const DynamicRuntimeEntry& entry) {
  return !entry.standardGroup.files.empty() || !entry.devGroup.files.empty();
}

}  // namespace

const char* const kUnlockedFolders = "download folders changed without their lock";

void ClaimDownloadFolders(ProcessingContext& context) {
  RepeatedLine unlocked(LOG_WARNING, LOG_CORE, kUnlockedFolders);
  for (const DynamicRuntimeEntry& entry : context.entries) {
    const std::wstring folder = GetDownloadDirectory(entry);
    if (context.downloadFolderClaims.count(folder) != 0) continue;
    const std::wstring projectDirectory = GetProjectDirectory(entry.config);
    // A missing project directory skips the entry's downloads later on; it
    // is never made here.
    if (HasFiles(entry) && !IsExistingDirectory(folder) &&
        (projectDirectory.empty() || IsExistingDirectory(projectDirectory))) {
      CreateDirectoryTree(folder);
    }
    MayChangeFolder(context, folder, &unlocked);
  }
}

bool MayChangeFolder(ProcessingContext& context, const std::wstring& folder, RepeatedLine* unlocked) {
  auto claimed = context.downloadFolderClaims.find(folder);
  if (claimed != context.downloadFolderClaims.end()) return claimed->second;
  if (!platform::Files().Attributes(folder)) return true;
  const platform::FolderLockResult result = context.folderLocks.Lock(folder);
  const bool mayChange = result != platform::FolderLockResult::kBusy;
  if (result == platform::FolderLockResult::kBusy) {
    Log(LOG_ERROR, LOG_CORE, L"Another downloader is using the folder %ls; this run changes nothing in it",
        folder.c_str());
  } else if (result == platform::FolderLockResult::kUnavailable && (!unlocked || unlocked->Next())) {
    const uint32_t error = platform::GetLastError();
    Log(LOG_WARNING, LOG_CORE, L"Cannot lock the folder %ls (Error: %lu, %ls); changing it without the lock",
        folder.c_str(), static_cast<unsigned long>(error), platform::LastErrorReason().c_str());
  }
  context.downloadFolderClaims.emplace(folder, mayChange);
  return mayChange;
}

bool IsLeftAlone(const ProcessingContext& context, const DynamicRuntimeEntry& entry) {
  auto claimed = context.downloadFolderClaims.find(GetDownloadDirectory(entry));
  return claimed != context.downloadFolderClaims.end() && !claimed->second;
}
