/*
 * Reads a product version of the form major.minor.build from a named section of an image file and
 * reports it with a status, the section's size and an error code.
 */
#include "platform/version_resource.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <vector>

#include "log/text.h"
#include "platform/image_section.h"
#include "platform/last_error.h"

namespace platform {
namespace {

constexpr uint32_t kErrorResourceTypeNotFound = 1813;
constexpr char kVersionSectionName[] = "hlrver";

}  // namespace

ProductVersion ReadProductVersion(const std::wstring& path, size_t capacity) {
  ProductVersion version;
  std::string file = ToUtf8(path);
  std::optional<std::vector<uint8_t>> section = ReadImageSection(file, kVersionSectionName);
  // A missing and an empty section both count as no version resource; stat tells them from a file
  // that cannot be reached.
  if (!section || section->empty()) {
    struct stat st {};
    version.error = stat(file.c_str(), &st) == 0 ? kErrorResourceTypeNotFound : ErrorFromErrno(errno, file);
    SetLastError(version.error);
    return version;
  }
  // Set before the capacity check, so that a caller told kTooLarge learns the size needed.
  version.size = static_cast<uint32_t>(section->size());
  if (section->size() > capacity) {
    version.status = VersionInfoStatus::kTooLarge;
    return version;
  }
  std::string text(section->begin(), section->end());
  unsigned major = 0, minor = 0, build = 0;
  if (std::sscanf(text.c_str(), "%u.%u.%u", &major, &minor, &build) != 3) {
    version.status = VersionInfoStatus::kNoFixedVersion;
    return version;
  }
  version.status = VersionInfoStatus::kOk;
  version.major = major;
  version.minor = minor;
  version.build = build;
  return version;
}

}  // namespace platform
