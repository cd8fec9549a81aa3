/*
 * Reads the product version from a file's version resource: size query, read into a buffer, then
 * lookup of the fixed block. The returned status tells how far it got, and the system error is
 * kept only for the two calls that read the file.
 */
#include "platform/version_resource.h"

#include <windows.h>

#include <vector>

#include "platform/last_error.h"

namespace platform {

ProductVersion ReadProductVersion(const std::wstring& path, size_t capacity) {
  ProductVersion version;
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  if (size == 0) {
    version.error = ::GetLastError();
    SetLastError(version.error);
    return version;
  }
  version.size = size;
  if (size > capacity) {
    version.status = VersionInfoStatus::kTooLarge;
    return version;
  }
  // Sized by capacity, which the check above has shown to be at least the resource's size.
  std::vector<uint8_t> buffer(capacity);
  if (!GetFileVersionInfoW(path.c_str(), 0, static_cast<DWORD>(buffer.size()), buffer.data())) {
    version.status = VersionInfoStatus::kReadFailed;
    version.error = ::GetLastError();
    SetLastError(version.error);
    return version;
  }
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(buffer.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) || fixed == nullptr ||
      length < sizeof(VS_FIXEDFILEINFO)) {
    version.status = VersionInfoStatus::kNoFixedVersion;
    return version;
  }
  version.status = VersionInfoStatus::kOk;
  // Two 16-bit parts share each DWORD: 0x000A0002 gives major 10 and minor 2. The fourth part, the
  // low word of dwProductVersionLS, is not returned.
  version.major = HIWORD(fixed->dwProductVersionMS);
  version.minor = LOWORD(fixed->dwProductVersionMS);
  version.build = HIWORD(fixed->dwProductVersionLS);
  return version;
}

}  // namespace platform
