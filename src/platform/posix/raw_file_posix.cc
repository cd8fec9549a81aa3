#include "platform/raw_file.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "log/text.h"
#include "platform/last_error.h"

namespace platform {

RawFile CreateRawFile(const std::wstring& path) {
  std::string p = ToUtf8(path);
  int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    SetLastErrorFromErrno(errno, p);
    return kInvalidRawFile;
  }
  return fd;
}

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
