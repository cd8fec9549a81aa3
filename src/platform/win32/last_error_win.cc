#include "platform/last_error.h"

#include <windows.h>

#include <cerrno>
#include <string>

namespace platform {

uint32_t GetLastError() { return ::GetLastError(); }

void SetLastError(uint32_t code) { ::SetLastError(code); }

// Windows calls set the code themselves; no errno stands behind it.
int GetLastErrno() { return 0; }

// Only the C library's own failures pass through here on Windows.
uint32_t ErrorFromErrno(int err, const std::string&, ErrnoContext context) {
  switch (err) {
    case 0: return kErrorSuccess;
    case ENOENT: return kErrorFileNotFound;
    case ENOTDIR: return kErrorPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR: return kErrorAccessDenied;
    case EEXIST: return context == ErrnoContext::kCreateFile ? kErrorFileExists : kErrorAlreadyExists;
    case EBUSY: return kErrorSharingViolation;
    case ENOSPC: return kErrorDiskFull;
    case ENAMETOOLONG: return kErrorFilenameTooLong;
    case ENOTEMPTY: return kErrorDirNotEmpty;
    case EINVAL: return kErrorInvalidParameter;
    case EROFS: return kErrorWriteProtect;
    case EMFILE:
    case ENFILE: return kErrorTooManyOpenFiles;
    case ENOMEM: return kErrorNotEnoughMemory;
    case EBADF: return kErrorInvalidHandle;
    default: return kErrorIoDevice;
  }
}

uint32_t SetLastErrorFromErrno(int err, const std::string& utf8Path, ErrnoContext context) {
  uint32_t code = ErrorFromErrno(err, utf8Path, context);
  ::SetLastError(code);
  return code;
}

// FormatMessageW from the system's table, the 0xFF width mask keeping the
// text on one line; 512 characters as the log's buffer.
std::wstring SystemErrorMessage(uint32_t code, int) {
  wchar_t buffer[512];
  DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | 0xFF, nullptr, code, 0,
                                buffer, 512, nullptr);
  if (length == 0) return L"Unknown error " + std::to_wstring(code) + L".";
  return std::wstring(buffer, length);
}

// Windows calls keep no errno: the system's own message is the reason.
std::wstring LastErrorReason() { return SystemErrorMessage(::GetLastError()); }

}  // namespace platform
