#include "app/run_lock.h"

#include <string>

#include "log/log.h"
#include "platform/last_error.h"
#include "platform/process.h"

RunLock LockWorkingDirectory(platform::FolderLocks& locks) {
  RunLock lock;
  const std::wstring folder = platform::CurrentDirectory();
  const platform::FolderLockResult folderLock = locks.Lock(folder);
  bool busy = folderLock == platform::FolderLockResult::kBusy;
  uint32_t error = platform::kErrorSuccess;
  std::wstring reason;
  if (!busy) {
    lock.file = platform::Files().Open(kRunLockFileName, platform::FileAccess::kReadWrite,
                                       platform::FileShare::kNone, platform::FileDisposition::kOpenAlways);
    error = platform::GetLastError();
    reason = platform::LastErrorReason();
    busy = !lock.file && error == platform::kErrorSharingViolation;
  }
  if (busy) {
    lock.state = RunLockState::kBusy;
    Log(LOG_ERROR, LOG_CORE, L"Another downloader is using the folder %ls (%ls is locked); this run changes nothing",
        folder.c_str(), kRunLockFileName);
    return lock;
  }
  if (folderLock == platform::FolderLockResult::kHeld || lock.file) {
    lock.state = RunLockState::kHeld;
    return lock;
  }
  lock.state = RunLockState::kUnavailable;
  Log(LOG_WARNING, LOG_CORE, L"Cannot create %ls in %ls (Error: %lu, %ls); running without the one-run lock",
      kRunLockFileName, folder.c_str(), static_cast<unsigned long>(error), reason.c_str());
  return lock;
}
