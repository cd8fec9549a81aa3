/*
 * Keeps a per-thread last error in two forms, a Windows-style code and the errno it came from, and
 * turns either into text. Failing calls record an errno through SetLastErrorFromErrno, which maps
 * it to a code; errors with no errno behind them go through SetLastError, which clears the kept
 * one. LastErrorReason prefers the system's text for a kept errno and falls back to the message
 * table. The state changes only through these two setters, so read it right after a reported
 * failure.
 */
#include "platform/last_error.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "log/text.h"

namespace platform {
namespace {

thread_local uint32_t t_lastError = 0;
thread_local int t_lastErrno = 0;

// Tells a missing directory from a missing file: for "a/b/c.txt" it checks "a/b". Any failure of
// stat counts as missing, and so does a parent that isn't a directory.
bool ParentMissing(const std::string& path) {
  if (path.empty()) return false;
  std::string::size_type slash = path.find_last_of('/');
  if (slash == std::string::npos) return false;  // relative name: cwd exists
  std::string parent = path.substr(0, slash);
  if (parent.empty()) return false;  // root
  struct stat st;
  if (stat(parent.c_str(), &st) != 0) return true;
  return !S_ISDIR(st.st_mode);
}

struct MessageRow {
  uint32_t code;
  const wchar_t* text;
};

constexpr MessageRow kMessages[] = {
    {0, L"The operation completed successfully."},
    {1, L"Incorrect function."},
    {2, L"The system cannot find the file specified."},
    {3, L"The system cannot find the path specified."},
    {4, L"The system cannot open the file."},
    {5, L"Access is denied."},
    {6, L"The handle is invalid."},
    {8, L"Not enough memory resources are available to process this command."},
    {19, L"The media is write protected."},
    {32, L"The process cannot access the file because it is being used by another process."},
    {80, L"The file exists."},
    {87, L"The parameter is incorrect."},
    {112, L"There is not enough space on the disk."},
    {122, L"The data area passed to a system call is too small."},
    {145, L"The directory is not empty."},
    {183, L"Cannot create a file when that file already exists."},
    {206, L"The filename or extension is too long."},
    {258, L"The wait operation timed out."},
    {1117, L"The request could not be performed because of an I/O device error."},
    {1813, L"The specified resource type cannot be found in the image file."},
    {12002, L"The operation timed out"},
    {12007, L"The server name or address could not be resolved"},
    {12029, L"A connection with the server could not be established"},
    {12175, L"A security error occurred"},
};

}  // namespace

uint32_t GetLastError() { return t_lastError; }

void SetLastError(uint32_t code) {
  t_lastError = code;
  t_lastErrno = 0;
}

int GetLastErrno() { return t_lastErrno; }

uint32_t ErrorFromErrno(int err, const std::string& utf8Path, ErrnoContext context) {
  switch (err) {
    case 0: return kErrorSuccess;
    // ENOENT alone doesn't say which part of the path is absent; with an empty path the answer is
    // file not found.
    case ENOENT: return ParentMissing(utf8Path) ? kErrorPathNotFound : kErrorFileNotFound;
    case ENOTDIR: return kErrorPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR: return kErrorAccessDenied;
    case EEXIST: return context == ErrnoContext::kCreateFile ? kErrorFileExists : kErrorAlreadyExists;
    case EBUSY:
    case EWOULDBLOCK: return kErrorSharingViolation;
    case ENOSPC:
    case EDQUOT: return kErrorDiskFull;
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
  // err arrives by value, so the stat inside ErrorFromErrno may overwrite errno without spoiling
  // the value kept below.
  t_lastError = ErrorFromErrno(err, utf8Path, context);
  t_lastErrno = err;
  return t_lastError;
}

std::wstring SystemErrorMessage(uint32_t code, int keptErrno) {
  // The I/O code is the catch-all of ErrorFromErrno, so the errno says more than the table's row.
  if (code == kErrorIoDevice && keptErrno != 0) {
    char buffer[256];
    // This form of strerror_r returns the text, which need not be in the buffer, so only the
    // returned pointer is used.
    const char* text = strerror_r(keptErrno, buffer, sizeof buffer);
    return ToWide(std::string(text));
  }
  for (const MessageRow& row : kMessages) {
    if (row.code == code) return row.text;
  }
  // Codes without a row still get the errno's text; with no errno either, code 7 becomes "Unknown
  // error 7."
  if (keptErrno != 0) {
    char buffer[256];
    const char* text = strerror_r(keptErrno, buffer, sizeof buffer);
    return ToWide(std::string(text));
  }
  return L"Unknown error " + std::to_wstring(code) + L".";
}

std::wstring LastErrorReason() {
  if (t_lastErrno == 0) return SystemErrorMessage(t_lastError);
  char buffer[256];
  const char* text = strerror_r(t_lastErrno, buffer, sizeof buffer);
  return ToWide(std::string(text));
}

}  // namespace platform
