#include "crash/crash_folders.h"

#include <algorithm>
#include <vector>

#include "crash/crash_log.h"
#include "crash/crash_protocol.h"
#include "log/text.h"
#include "platform/directory_owner.h"
#include "platform/file_system.h"
#include "platform/last_error.h"
#include "platform/process_spawn.h"

namespace {

std::wstring Join(const std::wstring& a, const std::wstring& b) {
  if (a.empty()) return b;
  if (a.back() == platform::kPathSeparator) return a + b;
  return a + platform::kPathSeparator + b;
}

bool IsDirectory(const std::wstring& path) {
  std::optional<platform::FileAttributes> attributes = platform::Files().Attributes(path);
  return attributes && attributes->isDirectory;
}

}  // namespace

std::wstring CrashReportsFolderPath(const std::wstring& base, const std::wstring& product) {
  return Join(Join(Join(base, kCrashVendorFolder), product), L"crash_reports");
}

std::wstring RunsParentPath(const std::wstring& temp, const std::wstring& product) {
  return Join(Join(temp, kCrashVendorFolder), product);
}

std::wstring HandlerPathBeside(const std::wstring& executable) {
  std::wstring handler = std::wstring(kCrashHandlerFileName) + platform::ExecutableSuffix();
  size_t slash = executable.find_last_of(platform::kPathSeparator);
  if (slash == std::wstring::npos) return handler;
  return Join(executable.substr(0, slash == 0 ? 1 : slash), handler);
}

bool CreateCrashFolderTree(const std::wstring& path) {
  if (path.empty()) return false;
  if (IsDirectory(path)) return true;
  size_t slash = path.find_last_of(platform::kPathSeparator);
  if (slash != std::wstring::npos && slash > 0) CreateCrashFolderTree(path.substr(0, slash));
  if (platform::Files().CreateDirectory(path)) return true;
  return platform::GetLastError() == platform::kErrorAlreadyExists && IsDirectory(path);
}

void CreateCrashReportsTree(const std::wstring& crashReports) {
  CreateCrashFolderTree(crashReports);
  platform::Files().CreateDirectory(Join(crashReports, L"fulldump"));
  platform::Files().CreateDirectory(Join(crashReports, L"uploaded"));
  platform::Files().CreateDirectory(Join(Join(crashReports, L"uploaded"), L"failed_attempts"));
}

void PruneRunFolders(const std::wstring& parent) {
  std::string parentText = ToUtf8(parent);
  std::optional<std::vector<platform::DirectoryEntry>> entries = platform::Files().ListDirectory(parent);
  std::vector<platform::DirectoryEntry> folders;
  if (entries) {
    for (const platform::DirectoryEntry& entry : *entries) {
      if (!entry.isDirectory) continue;
      folders.push_back(entry);
      if (folders.size() == kRunFoldersEnumerated) break;
    }
  }
  if (folders.size() <= kRunFoldersKept) {
    CrashLog(kCrashLogNote, "Number of files found for [%s]: %u / %u. Not necessary to delete some files.\n",
             parentText.c_str(), static_cast<unsigned>(folders.size()), static_cast<unsigned>(kRunFoldersKept));
    return;
  }
  CrashLog(kCrashLogNote, "Number of files found for [%s]: %u / %u. Deleting oldest files:\n", parentText.c_str(),
           static_cast<unsigned>(folders.size()), static_cast<unsigned>(kRunFoldersKept));
  std::stable_sort(folders.begin(), folders.end(),
                   [](const platform::DirectoryEntry& a, const platform::DirectoryEntry& b) {
                     return a.lastWriteNs > b.lastWriteNs;
                   });
  for (size_t i = kRunFoldersKept; i < folders.size(); ++i) {
    std::wstring path = Join(parent, folders[i].name);
    if (!platform::Files().RemoveDirectory(path) && platform::GetLastError() == platform::kErrorDirNotEmpty) {
      platform::RemoveDirectoryTree(path);
    }
    CrashLog(kCrashLogNote, "Folder deleted: [%s]\n", ToUtf8(path).c_str());
  }
}

std::wstring PrepareRunFolder(const std::wstring& temp, const std::wstring& product, const std::string& timeCode) {
  std::wstring vendor = Join(temp, kCrashVendorFolder);
  std::wstring parent = RunsParentPath(temp, product);
  std::wstring runFolder = Join(parent, ToWide(timeCode));
  if (!CreateCrashFolderTree(parent)) return runFolder;
  if (!platform::IsOwnDirectory(vendor) || !platform::IsOwnDirectory(parent)) {
    CrashLog(kCrashLogWarning, "The run folders' parent [%s] isn't a folder of this user. It is left untouched.\n",
             ToUtf8(parent).c_str());
    return runFolder;
  }
  PruneRunFolders(parent);
  platform::Files().CreateDirectory(runFolder);
  return runFolder;
}
