/*
 * Chooses the public key for a service URL and releases it only after its hash matches the pin
 * stored beside it. SelectGvsPublicKey walks the table and hands the matching row to
 * CheckGvsPublicKey, which hashes the key text, decodes the pin and compares the two. Failures
 * there end in Invalid, so the general message follows the specific one.
 */
#include "gvs/gvs_keys.h"

#include <cstring>

#include "gvs/base64.h"
#include "gvs/hash.h"
#include "gvs_key_table.h"
#include "log/log.h"
#include "platform/system_crypto.h"

namespace {

struct GvsKeyRow {
  const char* word;
  const char* key;
  const char* pin;
};

// Row order is the precedence: a URL holding both "prod" and "dev" takes the first row.
constexpr GvsKeyRow kGvsKeyTable[] = {
    {"prod", kGvsProdKey, kGvsProdPin},
    {"dev", kGvsDevKey, kGvsDevPin},
    {"cert", kGvsCertKey, kGvsCertPin},
};

constexpr size_t kPinLength = 32;

std::optional<std::string> Invalid() {
  Log(LOG_ERROR, LOG_JWT, "Public key for GVS is not valid. Cannot continue.");
  return std::nullopt;
}

}  // namespace

std::optional<std::string> CheckGvsPublicKey(const char* key, const char* pin) {
  if (key == nullptr || pin == nullptr) {
    Log(LOG_ERROR, LOG_JWT, "Public RSA key or expected SHA256 is nullptr. Cannot continue.");
    return Invalid();
  }
  uint8_t digest[kMaxDigestLength];
  size_t digestLength = sizeof digest;
  // The hash covers the base64 text as stored, not the decoded DER, so re-wrapping the same key
  // would need a new pin.
  if (!ComputeHash(kHashSha256, key, std::strlen(key), digest, &digestLength)) {
    Log(LOG_ERROR, LOG_JWT, "Failed to hash public key for GVS. Cannot continue.");
    return Invalid();
  }
  uint8_t expected[kPinLength];
  // The 32-byte buffer also bounds the pin: a longer one fails to decode and returns 0.
  size_t expectedLength = Base64Decode(pin, std::strlen(pin), expected, sizeof expected);
  if (expectedLength == 0) {
    Log(LOG_ERROR, LOG_JWT, "Failed to b64decode the expected SHA256 of the public key.");
    return Invalid();
  }
  // A pin of fewer bytes never matches.
  if (expectedLength != kPinLength || digestLength != kPinLength ||
      !platform::ConstantTimeEqual(digest, expected, kPinLength)) {
    return Invalid();
  }
  return std::string(key);
}

std::optional<std::string> SelectGvsPublicKey(const std::string& url) {
  for (const GvsKeyRow& row : kGvsKeyTable) {
    // The first hit is final; a failed pin check does not try later rows.
    if (url.find(row.word) != std::string::npos) return CheckGvsPublicKey(row.key, row.pin);
  }
  return CheckGvsPublicKey(nullptr, nullptr);
}

bool GvsKeysAreTestKeys() { return kGvsUsesTestKeys; }

void LogGvsTestKeyWarning() {
  if (!GvsKeysAreTestKeys()) return;
  Log(LOG_WARNING, LOG_JWT,
      "This program trusts the GVS test keys: tokens signed with their published private halves are accepted. "
      "Not for release.");
}
