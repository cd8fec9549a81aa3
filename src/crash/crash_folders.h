// The crash folders: the crash-reports tree under the local application-data
// folder, the runs parent under the temporary folder, and the pruning of old
// run folders.
#pragma once

#include <cstddef>
#include <string>

inline constexpr size_t kRunFoldersEnumerated = 32;
inline constexpr size_t kRunFoldersKept = 15;
inline constexpr wchar_t kCrashVendorFolder[] = L"Brevandyne";
inline constexpr wchar_t kDefaultProductFolder[] = L"Hollow Ridge";

// `base`/Brevandyne/`product`/crash_reports.
std::wstring CrashReportsFolderPath(const std::wstring& base, const std::wstring& product);
// `temp`/Brevandyne/`product`.
std::wstring RunsParentPath(const std::wstring& temp, const std::wstring& product);
// The handler's path in the folder of `executable` (an executable in the
// root folder has its handler in the root folder too).
std::wstring HandlerPathBeside(const std::wstring& executable);

// Creates `path` with every missing parent. True when it exists afterwards.
bool CreateCrashFolderTree(const std::wstring& path);
// Creates the crash-reports folder and its fulldump, uploaded and
// uploaded/failed_attempts subfolders; failures are ignored.
void CreateCrashReportsTree(const std::wstring& crashReports);

// Creates the runs parent `temp`/Brevandyne/`product`, prunes it and
// creates the run folder `timeCode` in it; returns the run folder's path
// (also when it could not be created). A parent that is not the running
// user's own (a symbolic link, or another user's folder in a shared
// temporary folder) is reported and left untouched: nothing is pruned and
// no run folder is created in it.
std::wstring PrepareRunFolder(const std::wstring& temp, const std::wstring& product, const std::string& timeCode);

// Keeps the 15 newest (by last-write time) of the first 32 directories
// enumerated in `parent` and deletes the others with their contents.
void PruneRunFolders(const std::wstring& parent);
