// Exclusive locks on folders, so that two downloaders never change the
// same folder at once.
//
// The lock belongs to the folder itself, not to a file inside it: nothing
// planted in the folder (a FIFO, a link, another folder, a file of another
// user) can take its place or make it give way. A folder reached by two
// spellings (a link, "." and its full path) is one folder and one lock.
//
// Linux: flock(LOCK_EX | LOCK_NB) on a descriptor of the folder itself
// (open O_RDONLY | O_DIRECTORY | O_CLOEXEC, so no child process inherits
// it); the folder's identity is its device and inode. A lock held elsewhere
// is kBusy (32); a folder that cannot be opened for reading, or a file
// system without flock on folders, is kUnavailable with the last error.
// Each held folder keeps a descriptor open, so the locks of one object
// take at most an eighth of the soft open-file limit (32 under 256): past
// that a new folder is kUnavailable (4), and the transfers keep their room.
//
// Windows: a named mutex "Global\HollowRidgeVexFolder-<volume>-<file id>",
// from the volume serial number and file index of the folder opened with
// FILE_FLAG_BACKUP_SEMANTICS, owned with a wait of 0 (an abandoned one is
// taken over). The handle is not inheritable. A mutex of that name that
// another user made (access denied) is another run's: kBusy. Mutex
// ownership belongs to the thread: Lock and the destructor must run on the
// same thread. Handles are no scarce resource there: no cap.
//
// The lock ends when the FolderLocks is destroyed, or with the process.
#pragma once

#include <memory>
#include <string>

namespace platform {

enum class FolderLockResult {
  kHeld,         // this object holds the folder (now or from before)
  kBusy,         // another process holds it
  kUnavailable,  // the folder cannot be locked; the last error says why
};

// The folders one run holds, each once, until it is destroyed.
// REQUIRES: one thread.
class FolderLocks {
 public:
  FolderLocks();
  ~FolderLocks();
  FolderLocks(const FolderLocks&) = delete;
  FolderLocks& operator=(const FolderLocks&) = delete;

  // Locks the existing folder `path`. Locking a folder this object holds
  // already (under any spelling) is kHeld without a second lock.
  FolderLockResult Lock(const std::wstring& path);

 private:
  struct Held;
  std::unique_ptr<Held> held_;
};

}  // namespace platform
