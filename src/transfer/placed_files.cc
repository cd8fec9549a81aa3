#include "transfer/placed_files.h"

#include <string_view>
#include <vector>

#include "config/destination_paths.h"
#include "config/download_records.h"
#include "log/text.h"
#include "platform/file_system.h"
#include "transfer/partial_download.h"

namespace {

using std::wstring_view;

constexpr wstring_view kMainFolder = L"main";
constexpr wstring_view kDownloadFolder = L"extvex";

// substr clamps its length, so a text shorter than the prefix compares unequal instead of being
// read past its end.
bool StartsWith(wstring_view text, wstring_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool EndsWith(wstring_view text, wstring_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Empty components are kept: with "/" as separator, "a//b" gives "a", "", "b". The result holds at
// least one element, so callers may use back() even for an empty path.
std::vector<wstring_view> Components(wstring_view path) {
  std::vector<wstring_view> parts;
  size_t start = 0;
  for (;;) {
    size_t end = path.find(platform::kPathSeparator, start);
    if (end == wstring_view::npos) {
      parts.push_back(path.substr(start));
      return parts;
    }
    parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
}

// The system reads a path only up to a NUL: what follows one would make
// another file's name look like a placed one.
bool HoldsNul(wstring_view path) { return path.find(L'\0') != wstring_view::npos; }

// An optional "-" and one or more decimal digits.
bool IsVersionFolder(wstring_view name) {
  if (StartsWith(name, L"-")) name.remove_prefix(1);
  if (name.empty()) return false;
  for (wchar_t c : name) {
    if (c < L'0' || c > L'9') return false;
  }
  return true;
}

// "<base>_<engine>[.<restriction>]" with a non-empty base and engine.
bool IsNameTail(wstring_view tail) {
  // Also keeps substr(1, ...) from throwing on an empty tail. Dropping the first and last
  // character means an underscore found has a neighbour on both sides: "b_1" passes, "_b1" does
  // not.
  if (tail.size() < 3) return false;
  return tail.substr(1, tail.size() - 2).find(L'_') != wstring_view::npos;
}

bool IsGeneratedName(wstring_view name) {
  // For example, "dev_pack_b_1.bin" becomes "pack_b_1.bin", and its tail "b_1" is then tested.
  if (StartsWith(name, L"dev_")) name.remove_prefix(4);
  struct Form {
    wstring_view stem;
    wstring_view extension;
  };
  for (const Form& form : {Form{L"manifest_", L".txt"}, Form{L"pack_", L".bin"}}) {
    if (!StartsWith(name, form.stem) || !EndsWith(name, form.extension)) continue;
    if (name.size() < form.stem.size() + form.extension.size()) continue;
    if (IsNameTail(name.substr(form.stem.size(), name.size() - form.stem.size() - form.extension.size()))) {
      return true;
    }
  }
  return false;
}

bool IsVersionFileName(wstring_view name) {
  // The fixed parts take 8 + 5 = 13 characters, so "version_.json" with nothing between them is
  // refused.
  return StartsWith(name, L"version_") && EndsWith(name, L".json") && name.size() > 13;
}

// True when the components before the last `tail` ones end in main/extvex.
bool BelowDownloadFolder(const std::vector<wstring_view>& parts, size_t tail) {
  if (parts.size() < tail + 2) return false;
  // With tail 2, "g/main/extvex/7/pack_b_1.bin" has five parts and this index is 5 - 2 - 1 = 2.
  // The size test above keeps the subtraction from wrapping.
  size_t extvex = parts.size() - tail - 1;
  return parts[extvex] == kDownloadFolder && parts[extvex - 1] == kMainFolder;
}

// The generated names of an entry without their version folder, as
// GetDestinationPath writes them.
std::vector<std::wstring> GeneratedNamesOf(const DownloadSubConfig& config) {
  std::string tail = "_" + config.basefilename + "_" + config.engineVersion;
  // The dot belongs to the restriction: without one the name ends in "_b_1.0.txt", with "r" in
  // "_b_1.0.r.txt".
  if (!config.vexRestrict.empty()) tail += "." + config.vexRestrict;
  std::vector<std::wstring> names;
  for (const char* prefix : {"", "dev_"}) {
    names.push_back(ToWide(ToBackslashes(std::string(prefix) + "manifest" + tail + ".txt")));
    names.push_back(ToWide(ToBackslashes(std::string(prefix) + "pack" + tail + ".bin")));
  }
  return names;
}

}  // namespace

bool IsVersionFilePath(const std::wstring& path) {
  if (HoldsNul(path)) return false;
  std::vector<wstring_view> parts = Components(path);
  return BelowDownloadFolder(parts, 1) && IsVersionFileName(parts.back());
}

bool IsPlacedFilePath(const std::wstring& path) {
  if (IsVersionFilePath(path)) return true;
  if (HoldsNul(path)) return false;
  std::vector<wstring_view> parts = Components(path);
  return BelowDownloadFolder(parts, 2) && IsVersionFolder(parts[parts.size() - 2]) &&
         // A kept partial download and its sidecar belong to the file they continue.
         IsGeneratedName(WithoutPartSuffix(parts.back()));
}

std::wstring DownloadDirectoryOf(const std::wstring& path) {
  size_t tail = 0;
  if (IsVersionFilePath(path)) {
    tail = 1;
  } else if (IsPlacedFilePath(path)) {
    tail = 2;
  } else {
    return {};
  }
  size_t end = path.size();
  // Each pass cuts one component; end - 1 steps over the separator found before. The shape checks
  // guarantee that enough separators exist.
  for (size_t i = 0; i < tail; ++i) end = path.rfind(platform::kPathSeparator, end - 1);
  return path.substr(0, end);
}

bool IsDownloadedFileOf(const std::wstring& path, const DynamicRuntimeEntry& entry) {
  const std::wstring directory = GetDownloadDirectory(entry);
  std::wstring prefix = directory;
  // The closing separator keeps a sibling such as "extvex2" from matching the directory "extvex".
  if (!prefix.empty() && prefix.back() != platform::kPathSeparator) prefix += platform::kPathSeparator;
  if (!StartsWith(path, prefix)) return false;
  wstring_view rest = wstring_view(path).substr(prefix.size());
  size_t separator = rest.find(platform::kPathSeparator);
  if (separator == wstring_view::npos || !IsVersionFolder(rest.substr(0, separator))) return false;
  wstring_view name = rest.substr(separator + 1);
  for (const std::wstring& generated : GeneratedNamesOf(entry.config)) {
    if (name == generated) return true;
  }
  return false;
}
