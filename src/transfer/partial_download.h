// A download kept for the next run.
//
// When a file's download fails for good, or the run is stopped while it
// downloads, a temporary file of at least 1 MiB whose answer named a
// validator is kept as "<destination>.part", with a sidecar beside it,
// "<destination>.part.json", one compact JSON object:
//
//   {"url":"<request URL>","validator":"<ETag or Last-Modified>",
//    "totalBytes":<the file's whole length>,"bytes":<length of the .part>,
//    "savedAt":<seconds since 1970 when it was kept>}
//
// The .part is synced and renamed before the sidecar is written (through
// platform::ReplaceFileContents: created afresh, no link followed, synced,
// renamed into place), so a sidecar never speaks for bytes that are not on
// the disk. The next download of the same destination from the same URL
// takes the .part over as its temporary file and asks for the rest; a .part
// whose sidecar is missing, unreadable, for another URL, older than seven
// days or not matching it is deleted with the sidecar, unread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

inline constexpr uint64_t kMinKeptPartBytes = 1u << 20;
inline constexpr int64_t kMaxPartAgeSeconds = 7 * 24 * 60 * 60;

struct PartialDownload {
  std::string url;
  std::string validator;
  uint64_t totalBytes = 0;
  uint64_t bytes = 0;
  int64_t savedAt = 0;
};

std::wstring PartPathOf(const std::wstring& destination);
std::wstring SidecarPathOf(const std::wstring& destination);
// The name a kept part ("<name>.part") or its sidecar ("<name>.part.json")
// continues: `name` without that suffix; `name` itself for any other name.
std::wstring_view WithoutPartSuffix(std::wstring_view name);

std::string SidecarText(const PartialDownload& part);
// Nothing unless every field is there with its type.
std::optional<PartialDownload> ParseSidecar(std::string_view text);

// Whether a temporary holding `bytes` of `totalBytes` under `validator` is
// worth keeping.
bool WorthKeeping(uint64_t bytes, std::optional<uint64_t> totalBytes, const std::string& validator);

// Moves the closed temporary file to the .part and writes the sidecar.
// False when either failed: then neither is left (nor the temporary).
bool KeepPartialDownload(const std::wstring& temporaryPath, const std::wstring& destination,
                         const PartialDownload& part);

// The .part kept for `destination`, renamed to `temporaryPath`, when its
// sidecar says it holds the first bytes of `url` and is no older than
// seven days at `nowSeconds`. Otherwise both files are deleted (when there
// was a .part) and nothing is returned. The sidecar stays until
// DeleteSidecar once the download's outcome is known.
std::optional<PartialDownload> TakePartialDownload(const std::wstring& destination, const std::wstring& temporaryPath,
                                                   const std::string& url, int64_t nowSeconds);

// Deletes the .part and its sidecar of `destination`, whichever exist.
void DeletePartialDownload(const std::wstring& destination);
void DeleteSidecar(const std::wstring& destination);
