#include "platform/file_size_limit.h"

#include <csignal>

namespace platform {

void FailWritesBeyondFileSizeLimit() {
  // Ignored, the signal turns into EFBIG from the write that passed the limit.
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGXFSZ, &ignore, nullptr);
}

}  // namespace platform
