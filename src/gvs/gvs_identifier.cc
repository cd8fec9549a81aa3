// HashGvsIdentifier: the value of the "QK-PGVS-ID" request header.
#include <cstdint>

#include "gvs/gvs_requests.h"
#include "gvs/hash.h"
#include "gvs/hex.h"
#include "log/log.h"

namespace {

// SHA-512 gives 64 bytes, so 2 * 64 characters plus the terminating NUL.
constexpr size_t kHashTextBuffer = 129;

}  // namespace

std::optional<std::string> HashGvsIdentifier(const std::string& identifier) {
  uint8_t digest[kMaxDigestLength];
  size_t digestLength = sizeof digest;
  if (!ComputeHash(kHashSha512, identifier.data(), identifier.size(), digest, &digestLength)) {
    Log(LOG_ERROR, LOG_QK, "Failed to hash public GVS identifier [%s]", identifier.c_str());
    return std::nullopt;
  }
  // For SHA-512 this compares 128 with 130 and passes. HexEncode repeats the capacity check with
  // its own rule, capacity above 2 * length, which 129 just meets.
  if (digestLength * 2 >= kHashTextBuffer + 1) {
    Log(LOG_ERROR, LOG_QK, "Buffer size of [%u] is too small, expected at least [%u]",
        static_cast<unsigned>(kHashTextBuffer), static_cast<unsigned>(digestLength * 2 + 1));
    return std::nullopt;
  }
  char text[kHashTextBuffer];
  if (!HexEncode(digest, digestLength, text, sizeof text)) return std::nullopt;
  return std::string(text);
}
