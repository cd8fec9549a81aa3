// The product version in an executable's version resource.
//
// Windows: GetFileVersionInfoSizeW, then GetFileVersionInfoW into a buffer
// of the caller's capacity, then VerQueryValueW of the root block "\" for
// the fixed record; the product version's major is the high word of its
// most significant half, minor the low word, build the high word of the
// least significant half.
//
// Linux: an executable has no version resource; the ELF section "hlrver"
// stands in for it, holding the product version as the text
// "major.minor.build". A file without that section reads like a Windows
// file without version information (1813, the resource type is missing).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

enum class VersionInfoStatus {
  kOk,
  kNoInfo,          // the size query gave 0; `error` holds the system error
  kTooLarge,        // the information (`size` bytes) exceeds the capacity
  kReadFailed,      // reading it failed; `error` holds the system error
  kNoFixedVersion,  // it holds no fixed-version record
};

struct ProductVersion {
  VersionInfoStatus status = VersionInfoStatus::kNoInfo;
  uint32_t size = 0;   // bytes of version information, once known
  uint32_t error = 0;  // system error code of a failed step
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t build = 0;
};

// Reads the product version of the executable at `path` with a buffer of
// `capacity` bytes.
ProductVersion ReadProductVersion(const std::wstring& path, size_t capacity);

}  // namespace platform
