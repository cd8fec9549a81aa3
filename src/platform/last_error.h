// Windows-style "last error" for the platform layer.
//
// Every failing platform call stores a Windows system error code in a
// thread-local slot, so log lines and telemetry codes read the same on every
// platform. errno values are mapped as below; anything unmapped becomes 1117
// (I/O device error) and the errno is kept so the message text can still
// name the real cause.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

inline constexpr uint32_t kErrorSuccess = 0;
inline constexpr uint32_t kErrorInvalidFunction = 1;
inline constexpr uint32_t kErrorFileNotFound = 2;
inline constexpr uint32_t kErrorPathNotFound = 3;
inline constexpr uint32_t kErrorTooManyOpenFiles = 4;
inline constexpr uint32_t kErrorAccessDenied = 5;
inline constexpr uint32_t kErrorInvalidHandle = 6;
inline constexpr uint32_t kErrorNotEnoughMemory = 8;
inline constexpr uint32_t kErrorWriteProtect = 19;
inline constexpr uint32_t kErrorSharingViolation = 32;
inline constexpr uint32_t kErrorFileExists = 80;
inline constexpr uint32_t kErrorInvalidParameter = 87;
inline constexpr uint32_t kErrorDiskFull = 112;
inline constexpr uint32_t kErrorInsufficientBuffer = 122;
inline constexpr uint32_t kErrorDirNotEmpty = 145;
inline constexpr uint32_t kErrorAlreadyExists = 183;
inline constexpr uint32_t kErrorFilenameTooLong = 206;
inline constexpr uint32_t kErrorWaitTimeout = 258;
inline constexpr uint32_t kErrorIoDevice = 1117;

uint32_t GetLastError();
void SetLastError(uint32_t code);

// The errno behind the last error, 0 when the code was set directly.
int GetLastErrno();

// How ENOENT and EEXIST read for the call that failed.
enum class ErrnoContext {
  kGeneric,       // ENOENT -> 2 unless the parent is missing, EEXIST -> 183
  kCreateFile,    // as generic, but EEXIST -> 80 (the file-exists code)
};

// Maps errno to a Windows code. For ENOENT the path decides between 2 (the
// file is missing) and 3 (a parent directory is missing); pass an empty
// path when there is none.
uint32_t ErrorFromErrno(int err, const std::string& utf8Path = {},
                        ErrnoContext context = ErrnoContext::kGeneric);

// Maps and stores errno as the last error; returns the stored code.
uint32_t SetLastErrorFromErrno(int err, const std::string& utf8Path = {},
                               ErrnoContext context = ErrnoContext::kGeneric);

// The Windows message text for a code ("Access is denied."), without line
// breaks. Unknown codes fall back to strerror of the kept errno, then to a
// generic text naming the code.
std::wstring SystemErrorMessage(uint32_t code, int keptErrno = 0);

// The operating system's own words for the calling thread's last error, for
// log lines that must name the real cause: the text of the errno behind it
// ("Too many open files"), or SystemErrorMessage when there is none.
std::wstring LastErrorReason();

}  // namespace platform
