#include "config/destination_paths.h"

#include <algorithm>
#include <cstdint>

#include "config/download_records.h"
#include "log/text.h"
#include "platform/file_system.h"
#include "platform/registry.h"

namespace {

constexpr const wchar_t* kGroupIdKey = L"Software\\Brevandyne\\Hollow Ridge\\VEXDownloader";
constexpr const wchar_t* kGroupIdValue = L"GroupID";
constexpr size_t kGroupIdCapacity = 256;

// Configuration files written for Windows use "\"; both forms work.
std::wstring WithPlatformSeparators(std::wstring path) {
  std::replace(path.begin(), path.end(), L'\\', platform::kPathSeparator);
  std::replace(path.begin(), path.end(), L'/', platform::kPathSeparator);
  return path;
}

// UTF-16 units of one wide character, as the Windows byte counts see it:
// two for a character beyond U+FFFF where wchar_t holds UTF-32, one unit
// per wchar_t where it holds UTF-16 already.
template <typename WideChar>
size_t Utf16Units(WideChar c) {
  if constexpr (sizeof(WideChar) == 2) {
    return 1;
  } else {
    return static_cast<uint32_t>(c) > 0xFFFF ? 2 : 1;
  }
}

}  // namespace

std::wstring GetProjectDirectory(const DownloadSubConfig& config) {
  return WithPlatformSeparators(config.projectDirectory);
}

std::wstring GetDownloadDirectory(const DynamicRuntimeEntry& entry) {
  return JoinPath(entry.config.projectDirectory, kDownloadSubdirectory);
}

std::wstring JoinPath(const std::wstring& a, const std::wstring& b) {
  std::wstring first = WithPlatformSeparators(a);
  std::wstring second = WithPlatformSeparators(b);
  if (first.empty()) return second;
  if (first.back() == platform::kPathSeparator) return first + second;
  return first + platform::kPathSeparator + second;
}

std::string ToBackslashes(const std::string& path) {
  const char separator = static_cast<char>(platform::kPathSeparator);
  std::string out = path;
  std::replace(out.begin(), out.end(), '\\', separator);
  std::replace(out.begin(), out.end(), '/', separator);
  return out;
}

std::wstring GetDestinationPath(const DynamicRuntimeEntry& entry, const std::string& relativeName) {
  return JoinPath(GetDownloadDirectory(entry), ToWide(ToBackslashes(relativeName)));
}

std::vector<std::wstring> GetFullDestinationPaths(const DynamicRuntimeEntry& entry) {
  std::vector<std::wstring> paths;
  for (const std::string& name : entry.standardGroup.files) paths.push_back(GetDestinationPath(entry, name));
  for (const std::string& name : entry.devGroup.files) paths.push_back(GetDestinationPath(entry, name));
  return paths;
}

std::wstring GetVersionFilePath(const DynamicRuntimeEntry& entry) {
  const DownloadSubConfig& config = entry.config;
  std::string name = "version_" + config.basefilename + "_" + config.engineVersion;
  if (!config.vexRestrict.empty()) name += "." + config.vexRestrict;
  name += ".json";
  return JoinPath(GetDownloadDirectory(entry), ToWide(name));
}

std::string GetEffectiveGroupId(const DownloadSubConfig& config, const std::wstring& override) {
  // An identifier, not a path: bytes of the command line or the registry
  // file that are not UTF-8 show as U+FFFD, as the version file is JSON.
  if (!override.empty()) return ToValidUtf8(override);
  wchar_t buffer[kGroupIdCapacity];
  size_t bytes = ReadRegistryString(kGroupIdKey, kGroupIdValue, buffer, kGroupIdCapacity);
  if (bytes == 0) return config.gvsGroupID;
  // The stored text without its terminator: bytes / 2 - 1 UTF-16 units,
  // of which a character beyond U+FFFF takes two.
  size_t units = bytes / 2 - 1;
  size_t length = 0;
  while (units > 0 && length < kGroupIdCapacity) {
    size_t width = Utf16Units(buffer[length]);
    if (width > units) break;
    units -= width;
    ++length;
  }
  return ToValidUtf8(std::wstring_view(buffer, length));
}

size_t ReadRegistryString(const std::wstring& subKey, const std::wstring& valueName, wchar_t* buffer,
                          size_t capacity) {
  if (buffer == nullptr || capacity == 0) return 0;
  // The count is that of the value stored as UTF-16 with its terminator,
  // like the Windows byte count: a character beyond U+FFFF takes two units.
  const size_t limit = 2 * capacity - 2;
  size_t bytes = 0;
  size_t length = 0;  // characters copied into `buffer`
  auto value = platform::ReadCurrentUserValue(subKey, valueName);
  if (value && value->type == platform::RegistryValueType::kString) {
    size_t units = 1;
    for (wchar_t c : value->text) units += Utf16Units(c);
    if (units * 2 <= limit) {
      std::copy(value->text.begin(), value->text.end(), buffer);
      length = value->text.size();
      bytes = units * 2;
    }
  }
  buffer[length] = L'\0';
  return bytes;
}
