/*
 * Fills buffers with random bytes from the kernel through getrandom. No handle is kept, so opening
 * the source just draws one byte to see that it works, and closing it does nothing.
 */
#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>

#include "platform/last_error.h"

namespace platform {

bool OpenRandomSource() {
  uint8_t probe = 0;
  return FillRandom(&probe, sizeof probe);
}

bool CloseRandomSource() { return true; }

bool FillRandom(void* buffer, size_t length) {
  auto* out = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  while (done < length) {
    ssize_t n = getrandom(out + done, length - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      SetLastErrorFromErrno(errno);
      return false;
    }
    // getrandom may return fewer bytes than asked, so the loop goes on from there.
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace platform
