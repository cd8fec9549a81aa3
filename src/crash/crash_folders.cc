/*
 * Builds the paths of the crash folders, creates them and chooses the folder that receives one
 * run's crash data. PrepareRunFolder tries the temporary folder and then the fallback through the
 * same steps: make the base, require the two folders below it to be private, prune old runs,
 * create the run folder. The crash-reports tree takes a simpler way and ignores failures. Several
 * decisions rest on the platform's last error, so no other platform call may come between a
 * failing call and the test of its error.
 */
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

// An empty first part gives the second unchanged, and a separator already at the end isn't
// doubled.
std::wstring Join(const std::wstring& a, const std::wstring& b) {
  if (a.empty()) return b;
  if (a.back() == platform::kPathSeparator) return a + b;
  return a + platform::kPathSeparator + b;
}

bool IsDirectory(const std::wstring& path) {
  std::optional<platform::FileAttributes> attributes = platform::Files().Attributes(path);
  return attributes && attributes->isDirectory;
}

// `path` exists (made here, 0700, when missing) and is private to us.
bool EnsurePrivateFolder(const std::wstring& path) {
  // Creating first and looking at the error afterwards leaves no gap between a test for existence
  // and the creation. A folder that was already there still has to pass the privacy test that
  // follows.
  if (!platform::CreatePrivateDirectory(path) && platform::GetLastError() != platform::kErrorAlreadyExists) {
    return false;
  }
  return platform::IsPrivateDirectory(path);
}

// The run folder `timeCode` made below `base`/Brevandyne/`product`, or
// empty with `refused` naming the folder that could not be used.
std::wstring MakeRunFolderBelow(const std::wstring& base, const std::wstring& product, const std::string& timeCode,
                                std::wstring* refused) {
  std::wstring vendor = Join(base, kCrashVendorFolder);
  std::wstring parent = Join(vendor, product);
  std::wstring run = Join(parent, ToWide(timeCode));
  // The base itself (the temporary folder) may be shared; what we keep in
  // it may not.
  size_t slash = base.find_last_not_of(platform::kPathSeparator);
  // Trailing separators are cut off because CreateCrashFolderTree splits at the last one and would
  // take the empty rest for a level of its own. The result can be ignored: with no base, creating
  // the vendor folder fails.
  if (slash != std::wstring::npos) CreateCrashFolderTree(base.substr(0, slash + 1));
  // The outer folder comes first, since a private product folder means little inside a vendor
  // folder where others can replace entries.
  for (const std::wstring& folder : {vendor, parent}) {
    if (!EnsurePrivateFolder(folder)) {
      *refused = folder;
      return {};
    }
  }
  // Runs after the privacy checks, so nothing is deleted below a refused folder, and before the
  // new folder exists, so that one is neither counted nor removed. With 20 old runs, 15 stay and
  // the new one makes 16.
  PruneRunFolders(parent);
  // Only a folder made right now is ours for certain; one that is already
  // there is not reused.
  if (!platform::CreatePrivateDirectory(run)) {
    *refused = run;
    return {};
  }
  return run;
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
  // With the separator at position 0, cutting there would leave an empty folder and Join would
  // return a relative name. Keeping one character preserves the root.
  return Join(executable.substr(0, slash == 0 ? 1 : slash), handler);
}

bool CreateCrashFolderTree(const std::wstring& path) {
  if (path.empty()) return false;
  if (IsDirectory(path)) return true;
  size_t slash = path.find_last_of(platform::kPathSeparator);
  // The recursion ends at an existing folder, at the root or at a name without a separator. A
  // parent's failure isn't passed on, because creating the child then fails too.
  if (slash != std::wstring::npos && slash > 0) CreateCrashFolderTree(path.substr(0, slash));
  if (platform::CreatePrivateDirectory(path)) return true;
  // Another process may have made the folder since the first test, which counts as success; a
  // plain file of that name doesn't.
  return platform::GetLastError() == platform::kErrorAlreadyExists && IsDirectory(path);
}

void CreateCrashReportsTree(const std::wstring& crashReports) {
  CreateCrashFolderTree(crashReports);
  platform::CreatePrivateDirectory(Join(crashReports, L"fulldump"));
  // Must come before the line below, which makes a folder inside this one.
  platform::CreatePrivateDirectory(Join(crashReports, L"uploaded"));
  platform::CreatePrivateDirectory(Join(Join(crashReports, L"uploaded"), L"failed_attempts"));
}

void PruneRunFolders(const std::wstring& parent) {
  std::string parentText = ToUtf8(parent);
  std::optional<std::vector<platform::DirectoryEntry>> entries = platform::Files().ListDirectory(parent);
  std::vector<platform::DirectoryEntry> folders;
  if (entries) {
    for (const platform::DirectoryEntry& entry : *entries) {
      if (!entry.isDirectory) continue;
      folders.push_back(entry);
      // Directories past the 32nd aren't looked at in this run, whatever their age. With 40
      // present, 32 are compared, 17 of them deleted, and 23 remain until the next pruning.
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
  // Newest first, so the entries from index 15 on are the oldest; equal times keep the order of
  // enumeration.
  std::stable_sort(folders.begin(), folders.end(),
                   [](const platform::DirectoryEntry& a, const platform::DirectoryEntry& b) {
                     return a.lastWriteNs > b.lastWriteNs;
                   });
  for (size_t i = kRunFoldersKept; i < folders.size(); ++i) {
    std::wstring path = Join(parent, folders[i].name);
    // An empty folder goes with the plain call. The whole tree is removed only when the error says
    // the folder has contents; after any other error it is left alone.
    if (!platform::Files().RemoveDirectory(path) && platform::GetLastError() == platform::kErrorDirNotEmpty) {
      platform::RemoveDirectoryTree(path);
    }
    CrashLog(kCrashLogNote, "Folder deleted: [%s]\n", ToUtf8(path).c_str());
  }
}

std::wstring PrepareRunFolder(const std::wstring& temp, const std::wstring& fallback, const std::wstring& product,
                              const std::string& timeCode) {
  std::wstring refused;
  std::wstring run = MakeRunFolderBelow(temp, product, timeCode, &refused);
  if (!run.empty()) return run;
  std::wstring refusedFallback = fallback;
  // The same time code is used here, so the folder keeps its name whichever place is chosen.
  if (!fallback.empty()) run = MakeRunFolderBelow(fallback, product, timeCode, &refusedFallback);
  if (!run.empty()) {
    CrashLog(kCrashLogWarning,
             "The crash data folder [%s] can't be used safely. It is left untouched; this run's crash data goes to "
             "[%s].\n",
             ToUtf8(refused).c_str(), ToUtf8(run).c_str());
  } else {
    CrashLog(kCrashLogError,
             "The crash data folder [%s] can't be used safely, nor can [%s]. This run keeps no crash data.\n",
             ToUtf8(refused).c_str(), ToUtf8(refusedFallback).c_str());
  }
  return run;
}
