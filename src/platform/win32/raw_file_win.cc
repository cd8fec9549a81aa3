/*
 * Creates or truncates a disk file for writing and passes its Win32 handle around as a RawFile
 * value. The caller owns that value and ends it with CloseRaw, which ignores kInvalidRawFile.
 */
#include "platform/raw_file.h"

#include <windows.h>

namespace platform {

RawFile CreateRawFile(const std::wstring& path) {
  // A link at the path is opened itself, not followed; a device or pipe is
  // refused.
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return kInvalidRawFile;
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    // Closing comes first, so that it cannot replace the error set on the next line.
    CloseHandle(handle);
    SetLastError(ERROR_ACCESS_DENIED);
    return kInvalidRawFile;
  }
  return reinterpret_cast<RawFile>(handle);
}

bool WriteRaw(RawFile file, const void* data, size_t size) {
  HANDLE handle = reinterpret_cast<HANDLE>(file);
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    DWORD written = 0;
    // A write that succeeds with zero bytes counts as failure, since size would never shrink and
    // the loop would not end.
    if (!WriteFile(handle, p, chunk, &written, nullptr) || written == 0) return false;
    p += written;
    size -= written;
  }
  return true;
}

void CloseRaw(RawFile file) {
  if (file != kInvalidRawFile) CloseHandle(reinterpret_cast<HANDLE>(file));
}

}  // namespace platform
