/*
 * Takes the lock by opening a file with sharing turned off, so the open file is itself the lock,
 * and reports the result as held, busy or unavailable. The returned RunLock owns that file, so the
 * caller must keep it alive for as long as the folder is in use.
 */
#include "app/run_lock.h"

#include <string>

#include "log/log.h"
#include "platform/last_error.h"
#include "platform/process.h"

namespace {

bool CannotWrite(uint32_t error) {
  return error == platform::kErrorAccessDenied || error == platform::kErrorWriteProtect;
}

}  // namespace

RunLock LockWorkingDirectory() {
  RunLock lock;
  platform::FileSystem& files = platform::Files();
  lock.file = files.Open(kRunLockFileName, platform::FileAccess::kReadWrite, platform::FileShare::kNone,
                         platform::FileDisposition::kOpenAlways);
  // The error and its text are read at once, before later calls can replace them.
  uint32_t error = platform::GetLastError();
  std::wstring reason = platform::LastErrorReason();
  // A lock file that someone else made and this user may only read still
  // serves: the lock does not need write access.
  if (!lock.file && CannotWrite(error)) {
    lock.file = files.Open(kRunLockFileName, platform::FileAccess::kRead, platform::FileShare::kNone,
                           platform::FileDisposition::kOpenExisting);
    if (!lock.file && platform::GetLastError() == platform::kErrorSharingViolation) {
      // Only a sharing violation replaces the first error. After another failure of the retry, the
      // warning still gives the reason why the read-write open failed.
      error = platform::kErrorSharingViolation;
    }
  }
  if (lock.file) {
    lock.state = RunLockState::kHeld;
    return lock;
  }
  const std::wstring folder = platform::CurrentDirectory();
  if (error == platform::kErrorSharingViolation) {
    lock.state = RunLockState::kBusy;
    Log(LOG_ERROR, LOG_CORE, L"Another downloader is using the folder %ls (%ls is locked); this run changes nothing",
        folder.c_str(), kRunLockFileName);
    return lock;
  }
  lock.state = RunLockState::kUnavailable;
  Log(LOG_WARNING, LOG_CORE, L"Cannot create %ls in %ls (Error: %lu, %ls); running without the one-run lock",
      kRunLockFileName, folder.c_str(), static_cast<unsigned long>(error), reason.c_str());
  return lock;
}
