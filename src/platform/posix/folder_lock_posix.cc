#include "platform/folder_lock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>
#include <vector>

#include "log/text.h"
#include "platform/last_error.h"

namespace platform {

struct FolderLocks::Held {
  struct Folder {
    dev_t device;
    ino_t inode;
    int fd;
  };
  std::vector<Folder> folders;
};

namespace {

// The share of the open-file limit that locks may take.
constexpr rlim_t kLimitShare = 8;

bool RoomForAnotherLock(size_t held) {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return true;
  return held < limit.rlim_cur / kLimitShare;
}

}  // namespace

FolderLocks::FolderLocks() : held_(std::make_unique<Held>()) {}

FolderLocks::~FolderLocks() {
  for (const Held::Folder& folder : held_->folders) close(folder.fd);
}

FolderLockResult FolderLocks::Lock(const std::wstring& path) {
  if (path.find(L'\0') != std::wstring::npos) {
    SetLastError(kErrorInvalidParameter);
    return FolderLockResult::kUnavailable;
  }
  const std::string p = ToUtf8(path);
  // O_DIRECTORY refuses a FIFO before anything could wait on it.
  int fd = open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    SetLastErrorFromErrno(errno, p);
    return FolderLockResult::kUnavailable;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    SetLastErrorFromErrno(errno, p);
    close(fd);
    return FolderLockResult::kUnavailable;
  }
  // flock locks belong to the open descriptor: a second one of this process
  // on the same folder would find the first in its way.
  for (const Held::Folder& folder : held_->folders) {
    if (folder.device == st.st_dev && folder.inode == st.st_ino) {
      close(fd);
      return FolderLockResult::kHeld;
    }
  }
  if (!RoomForAnotherLock(held_->folders.size())) {
    close(fd);
    SetLastError(kErrorTooManyOpenFiles);
    return FolderLockResult::kUnavailable;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    close(fd);
    SetLastErrorFromErrno(err, p);
    return err == EWOULDBLOCK ? FolderLockResult::kBusy : FolderLockResult::kUnavailable;
  }
  held_->folders.push_back({st.st_dev, st.st_ino, fd});
  SetLastError(kErrorSuccess);
  return FolderLockResult::kHeld;
}

}  // namespace platform
