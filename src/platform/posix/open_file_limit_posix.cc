#include "platform/open_file_limit.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>

#include "platform/last_error.h"

namespace platform {

namespace {

// Where /proc cannot be read, at most this many descriptors are probed.
constexpr rlim_t kMostProbed = 65536;

// The descriptors open now, read from /proc/self/fd without the one that
// reads it; probed one by one where that fails (no /proc, or no descriptor
// left to open it with).
size_t OpenDescriptors(rlim_t softLimit) {
  if (DIR* dir = opendir("/proc/self/fd")) {
    size_t open = 0;
    const int own = dirfd(dir);
    while (struct dirent* entry = readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      if (std::strtol(entry->d_name, nullptr, 10) != own) ++open;
    }
    closedir(dir);
    return open;
  }
  size_t open = 0;
  const rlim_t probed = softLimit < kMostProbed ? softLimit : kMostProbed;
  for (rlim_t fd = 0; fd < probed; ++fd) {
    if (fcntl(static_cast<int>(fd), F_GETFD) != -1) ++open;
  }
  return open;
}

}  // namespace

bool RaiseOpenFileLimit() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  if (limit.rlim_cur == limit.rlim_max) return true;
  limit.rlim_cur = limit.rlim_max;
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  return true;
}

std::optional<size_t> SpareOpenFiles() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  const size_t open = OpenDescriptors(limit.rlim_cur);
  const size_t soft = static_cast<size_t>(limit.rlim_cur);
  return soft > open ? soft - open : 0;
}

}  // namespace platform
