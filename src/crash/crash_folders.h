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

// Creates `path` with every missing parent, each made 0700. True when it
// exists afterwards.
bool CreateCrashFolderTree(const std::wstring& path);
// Creates the crash-reports folder and its fulldump, uploaded and
// uploaded/failed_attempts subfolders; failures are ignored.
void CreateCrashReportsTree(const std::wstring& crashReports);

// Makes this run's folder `timeCode` in the runs parent
// `temp`/Brevandyne/`product` after pruning that parent, and returns its
// path. Crash data goes only into a folder the program has just made, below
// folders that are private to the running user (made 0700 when missing;
// not a link, not another user's, not writable by group or others). When
// the temporary folder offers no such place (a shared /tmp where another
// user got there first), the same layout below `fallback` is used instead,
// logged once; the other user's folders are left untouched. Empty when
// neither place can be used.
std::wstring PrepareRunFolder(const std::wstring& temp, const std::wstring& fallback, const std::wstring& product,
                              const std::string& timeCode);

// Keeps the 15 newest (by last-write time) of the first 32 directories
// enumerated in `parent` and deletes the others with their contents.
void PruneRunFolders(const std::wstring& parent);
