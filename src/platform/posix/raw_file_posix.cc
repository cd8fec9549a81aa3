#include "platform/raw_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "log/text.h"
#include "platform/last_error.h"

namespace platform {

RawFile CreateRawFile(const std::wstring& path) {
  std::string p = ToUtf8(path);
  // Never through a planted link, and never waiting on a FIFO: the open
  // does not block, and only a regular file is written. O_APPEND puts every
  // line at the end, also when another run writes to the same file.
  int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) {
    SetLastErrorFromErrno(errno, p);
    return kInvalidRawFile;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    SetLastError(kErrorAccessDenied);
    return kInvalidRawFile;
  }
  if (fcntl(fd, F_SETFL, O_APPEND) != 0) {
    SetLastErrorFromErrno(errno, p);
    close(fd);
    return kInvalidRawFile;
  }
  // Only a file nobody else is writing is started afresh; a live run's
  // lines stay. Everyone then holds a shared lock, so a later run sees the
  // file in use as long as one of them is.
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
    if (ftruncate(fd, 0) != 0) {
      SetLastErrorFromErrno(errno, p);
      close(fd);
      return kInvalidRawFile;
    }
  }
  flock(fd, LOCK_SH | LOCK_NB);
  return fd;
}

uint64_t RawFileSize(RawFile file) {
  struct stat st;
  if (file < 0 || fstat(file, &st) != 0) return 0;
  return static_cast<uint64_t>(st.st_size);
}

bool StartRawFileAfresh(RawFile, uint64_t) { return true; }

bool WriteRaw(RawFile file, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = write(file, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void CloseRaw(RawFile file) {
  if (file >= 0) close(file);
}

}  // namespace platform
