// The parts of the system crypto facility that are the same on every
// platform.
#include "platform/system_crypto.h"

namespace platform {

size_t DigestLength(DigestKind kind) {
  switch (kind) {
    case DigestKind::kMd5: return 16;
    case DigestKind::kSha1: return 20;
    case DigestKind::kSha256: return 32;
    case DigestKind::kSha384: return 48;
    case DigestKind::kSha512: return 64;
  }
  return 0;
}

}  // namespace platform
