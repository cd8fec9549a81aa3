// Where an entry's files and version file go, and which GVS group ID applies.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct DownloadSubConfig;
struct DynamicRuntimeEntry;

// The sub-directory of a project directory that receives the downloads.
inline constexpr const wchar_t* kDownloadSubdirectory = L"main\\extvex";

// Joins two path parts with the platform separator; every "\" or "/" of the
// inputs becomes the platform separator first.
std::wstring JoinPath(const std::wstring& a, const std::wstring& b);
// Every "/" or "\" of `path` turned into the platform separator.
std::string ToBackslashes(const std::string& path);

// The configured project directory with the platform's separators: the
// path every check and every use of it goes through.
std::wstring GetProjectDirectory(const DownloadSubConfig& config);
// The entry's project directory joined with kDownloadSubdirectory.
std::wstring GetDownloadDirectory(const DynamicRuntimeEntry& entry);
std::wstring GetDestinationPath(const DynamicRuntimeEntry& entry, const std::string& relativeName);
std::vector<std::wstring> GetFullDestinationPaths(const DynamicRuntimeEntry& entry);
std::wstring GetVersionFilePath(const DynamicRuntimeEntry& entry);

// Command-line override, else the registry value "GroupID", else the
// configuration's gvsGroupID. UTF-8, possibly empty.
std::string GetEffectiveGroupId(const DownloadSubConfig& config, const std::wstring& override);

// Reads a REG_SZ value under HKEY_CURRENT_USER into `buffer` (capacity in
// characters). The number of bytes read (UTF-16 count, terminator
// included), 0 when absent.
size_t ReadRegistryString(const std::wstring& subKey, const std::wstring& valueName, wchar_t* buffer,
                          size_t capacity);
