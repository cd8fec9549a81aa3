// Whole-file reads and writes of the crash handler on Windows: a read opens
// the reparse point itself rather than what a link names and accepts only a
// regular disk file; a write creates a new file (CREATE_NEW) whose access
// list admits the user and the system alone.
#include "platform/private_files.h"

#include <windows.h>

#include "log/text.h"
#include "platform/last_error.h"
#include "platform/win32/private_security.h"

namespace platform {

namespace {

class FileHandle {
 public:
  explicit FileHandle(HANDLE handle) : handle_(handle) {}
  ~FileHandle() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  void Close() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE handle_;
};

}  // namespace

std::optional<std::string> ReadRegularFileNoFollow(const std::string& path) {
  // With FILE_FLAG_OPEN_REPARSE_POINT a link at the end of the path is opened itself, so the check
  // below sees its attributes; without the flag it would see the target's.
  FileHandle file(CreateFileW(ToWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.valid()) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info;
  // The tests use the open handle and not the path, so the object checked is the one read, even if
  // the name is replaced meanwhile.
  if (GetFileType(file.get()) != FILE_TYPE_DISK || !GetFileInformationByHandle(file.get(), &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    SetLastError(kErrorAccessDenied);
    return std::nullopt;
  }
  std::string bytes;
  char chunk[64 * 1024];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(file.get(), chunk, sizeof chunk, &n, nullptr)) return std::nullopt;
    // A successful read of zero bytes marks the end of the file; an empty file gives an empty
    // string, not an empty optional.
    if (n == 0) break;
    bytes.append(chunk, n);
  }
  return bytes;
}

bool WriteNewPrivateFile(const std::string& path, const std::string& bytes) {
  void* descriptor = nullptr;
  if (!PrivateSecurityDescriptor(&descriptor)) return false;
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  const std::wstring widePath = ToWide(path);
  FileHandle file(CreateFileW(widePath.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  // The new file has its own copy of the access list, so the descriptor can go whether or not the
  // creation succeeded.
  LocalFree(descriptor);
  if (!file.valid()) return false;
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    // WriteFile takes a 32-bit count, so 2.5 GiB go out as 1 GiB, 1 GiB and 0.5 GiB when each
    // write is complete.
    const DWORD chunk = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
    DWORD written = 0;
    if (!WriteFile(file.get(), p, chunk, &written, nullptr) || written == 0) {
      // Saved before the cleanup calls can replace it; a write that stored nothing and left no
      // error counts as a full disk.
      uint32_t error = written == 0 && ::GetLastError() == ERROR_SUCCESS ? kErrorDiskFull : ::GetLastError();
      // The file was opened without sharing, so it must be closed before it can be deleted by
      // name.
      file.Close();
      DeleteFileW(widePath.c_str());
      SetLastError(error);
      return false;
    }
    p += written;
    left -= written;
  }
  return true;
}

}  // namespace platform
