/*
 * Lifts the soft limit on open descriptors to the hard limit, which an unprivileged process may
 * do, and records the errno if either system call fails.
 */
#include "platform/open_file_limit.h"

#include <cerrno>
#include <sys/resource.h>

#include "platform/last_error.h"

namespace platform {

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

}  // namespace platform
