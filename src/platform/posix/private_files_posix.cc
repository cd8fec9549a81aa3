/*
 * Reads and creates files without following a link in the last path component, keeping the
 * descriptor in a ScopedFd so that every return closes it. Failures leave their reason in the last
 * error.
 */
#include "platform/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/last_error.h"
#include "platform/posix/scoped_fd.h"

namespace platform {
namespace {

}  // namespace

std::optional<std::string> ReadRegularFileNoFollow(const std::string& path) {
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO; the type can only
  // be checked afterwards, on the open descriptor, so a swapped path cannot change the answer.
  ScopedFd file(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (file.get() < 0) {
    SetLastErrorFromErrno(errno, path);
    return std::nullopt;
  }
  struct stat st {};
  if (fstat(file.get(), &st) != 0) {
    SetLastErrorFromErrno(errno, path);
    return std::nullopt;
  }
  if (!S_ISREG(st.st_mode)) {
    SetLastError(kErrorAccessDenied);
    return std::nullopt;
  }
  std::string bytes;
  char chunk[64 * 1024];
  for (;;) {
    ssize_t n = read(file.get(), chunk, sizeof(chunk));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      SetLastErrorFromErrno(errno, path);
      return std::nullopt;
    }
    if (n == 0) break;
    bytes.append(chunk, static_cast<size_t>(n));
  }
  return bytes;
}

bool WriteNewPrivateFile(const std::string& path, const std::string& bytes) {
  // O_EXCL makes an existing file an error, so the unlink below only follows a file created here.
  ScopedFd file(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (file.get() < 0) {
    SetLastErrorFromErrno(errno, path, ErrnoContext::kCreateFile);
    return false;
  }
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = write(file.get(), p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // The error is stored before unlink, which may change errno.
      SetLastErrorFromErrno(errno, path);
      unlink(path.c_str());
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace platform
