#include "platform/directory_owner.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include "log/text.h"
#include "platform/last_error.h"

namespace platform {

bool IsOwnDirectory(const std::wstring& path) {
  std::string p = ToUtf8(path);
  struct stat st {};
  if (lstat(p.c_str(), &st) != 0) {
    SetLastErrorFromErrno(errno, p);
    return false;
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
    SetLastError(kErrorAccessDenied);
    return false;
  }
  return true;
}

}  // namespace platform
