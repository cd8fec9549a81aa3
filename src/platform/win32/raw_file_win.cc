// The log's file on Windows, shared between the runs that write it.
//
// Byte-range locks far beyond any data coordinate the processes that have
// the file open (they are released by the system when a process ends):
// - every opener holds a shared lock on the in-use byte while it has the
//   file open, so a run can tell whether it is the only one;
// - the write gate is held, exclusively, around each write and around
//   StartRawFileAfresh. Wine's appending handles seek to the end and then
//   write, so two processes appending at once would overwrite each other's
//   lines without it.
#include "platform/raw_file.h"

#include <windows.h>

#include <vector>

namespace platform {
namespace {

constexpr DWORD kLockHigh = 0x7FFFFFFFu;
constexpr DWORD kInUseByte = 0xFFFFFF00u;
constexpr DWORD kWriteGateByte = 0xFFFFFF01u;
// A gate or in-use lock is held for one write or one move of a few
// kilobytes; past this bound the line goes out anyway.
constexpr int kLockAttempts = 2000;

HANDLE AsHandle(RawFile file) { return reinterpret_cast<HANDLE>(file); }

bool TryLock(HANDLE handle, DWORD byte, bool exclusive) {
  OVERLAPPED at = {};
  at.Offset = byte;
  at.OffsetHigh = kLockHigh;
  const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
  return LockFileEx(handle, flags, 0, 1, 0, &at) != FALSE;
}

bool Lock(HANDLE handle, DWORD byte, bool exclusive) {
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    if (TryLock(handle, byte, exclusive)) return true;
    Sleep(1);
  }
  return false;
}

void Unlock(HANDLE handle, DWORD byte) {
  OVERLAPPED at = {};
  at.Offset = byte;
  at.OffsetHigh = kLockHigh;
  UnlockFileEx(handle, 0, 1, 0, &at);
}

// Holds the write gate for its scope (or goes on without it).
class WriteGate {
 public:
  explicit WriteGate(HANDLE handle) : handle_(handle), held_(Lock(handle, kWriteGateByte, true)) {}
  ~WriteGate() {
    if (held_) Unlock(handle_, kWriteGateByte);
  }
  WriteGate(const WriteGate&) = delete;
  WriteGate& operator=(const WriteGate&) = delete;

 private:
  HANDLE handle_;
  bool held_;
};

bool WriteAll(HANDLE handle, const char* p, size_t size) {
  while (size > 0) {
    const DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(handle, p, chunk, &written, nullptr) || written == 0) return false;
    p += written;
    size -= written;
  }
  return true;
}

// Moves the bytes from `from` to the end down to the start and cuts the
// rest, through a handle of its own that may write anywhere.
bool MoveTailToStart(HANDLE appending, uint64_t from) {
  HANDLE file = ReOpenFile(appending, GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool ok = false;
  LARGE_INTEGER size = {};
  if (GetFileSizeEx(file, &size) && static_cast<uint64_t>(size.QuadPart) >= from) {
    std::vector<char> tail(static_cast<size_t>(static_cast<uint64_t>(size.QuadPart) - from));
    LARGE_INTEGER at = {};
    at.QuadPart = static_cast<LONGLONG>(from);
    DWORD read = 0;
    ok = SetFilePointerEx(file, at, nullptr, FILE_BEGIN) &&
         (tail.empty() || (ReadFile(file, tail.data(), static_cast<DWORD>(tail.size()), &read, nullptr) &&
                           read == tail.size()));
    LARGE_INTEGER start = {};
    ok = ok && SetFilePointerEx(file, start, nullptr, FILE_BEGIN) && WriteAll(file, tail.data(), tail.size()) &&
         SetEndOfFile(file);
  }
  CloseHandle(file);
  return ok;
}

}  // namespace

RawFile CreateRawFile(const std::wstring& path) {
  // Appending, with write sharing: a second run adds its lines after the
  // first one's. A link at the path is opened itself, not followed; a
  // device or pipe is refused.
  HANDLE handle = CreateFileW(path.c_str(), FILE_APPEND_DATA | FILE_READ_DATA | SYNCHRONIZE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return kInvalidRawFile;
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    CloseHandle(handle);
    SetLastError(ERROR_ACCESS_DENIED);
    return kInvalidRawFile;
  }
  // Waits out a run that is moving its lines to the start right now.
  Lock(handle, kInUseByte, false);
  SetLastError(ERROR_SUCCESS);
  return reinterpret_cast<RawFile>(handle);
}

uint64_t RawFileSize(RawFile file) {
  LARGE_INTEGER size = {};
  if (file == kInvalidRawFile || !GetFileSizeEx(AsHandle(file), &size)) return 0;
  return static_cast<uint64_t>(size.QuadPart);
}

bool StartRawFileAfresh(RawFile file, uint64_t ownStart) {
  if (file == kInvalidRawFile || ownStart == 0) return true;
  HANDLE handle = AsHandle(file);
  // The gate keeps every writer (and every other run's check) out until
  // this run holds its in-use lock again.
  WriteGate gate(handle);
  Unlock(handle, kInUseByte);
  const bool alone = TryLock(handle, kInUseByte, true);
  bool moved = false;
  if (alone) {
    moved = MoveTailToStart(handle, ownStart);
    Unlock(handle, kInUseByte);
  }
  Lock(handle, kInUseByte, false);
  return !alone || moved;
}

bool WriteRaw(RawFile file, const void* data, size_t size) {
  HANDLE handle = AsHandle(file);
  WriteGate gate(handle);
  return WriteAll(handle, static_cast<const char*>(data), size);
}

void CloseRaw(RawFile file) {
  if (file != kInvalidRawFile) CloseHandle(AsHandle(file));
}

}  // namespace platform
