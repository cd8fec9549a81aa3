// Which recorded paths are files this program places.
//
// The history is a file anyone who can write the working directory can
// edit, so the clean-up steps delete only paths of the two shapes the
// program itself produces below an entry's download directory:
//
//   <anything>/main/extvex/<version>/<generated name>
//   <anything>/main/extvex/version_<...>.json
//
// where <version> is a decimal number with an optional "-", and a generated
// name is [dev_]manifest_<base>_<engine>[.<restriction>].txt or
// [dev_]pack_<base>_<engine>[.<restriction>].bin, or either followed by
// ".part" or ".part.json" (a download kept for the next run and its
// sidecar, transfer/partial_download.h). Separators are the
// platform's; nothing is resolved on disk. A path holding a NUL character
// has neither shape.
#pragma once

#include <string>

struct DynamicRuntimeEntry;

// True when `path` has one of the two shapes above.
bool IsPlacedFilePath(const std::wstring& path);

// True when `path` has the version-file shape.
bool IsVersionFilePath(const std::wstring& path);

// True when `path` is a downloaded file of `entry` for any version: one of
// its generated names in a version folder of its download directory.
bool IsDownloadedFileOf(const std::wstring& path, const DynamicRuntimeEntry& entry);

// The download directory ("<anything>/main/extvex") a path of either shape
// lies in; empty for any other path.
std::wstring DownloadDirectoryOf(const std::wstring& path);
