// Message digests and HMAC of the crypto facade.
//
// SHA-256, SHA-1, MD5, SHA-384 and SHA-512 come from the system's providers
// (platform/system_crypto.h), which InitCryptoProvider opens; Tiger comes
// from LibTomCrypt's "tiger" descriptor, which InitCryptoProvider
// registers. Nothing here logs: callers do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/system_crypto.h"

enum HashAlgorithm : int32_t {
  kHashSha256 = 0,
  kHashTiger = 1,
  kHashSha1 = 2,
  kHashMd5 = 3,
  kHashSha384 = 4,
  kHashSha512 = 5,
};

inline constexpr size_t kMaxDigestLength = 64;

// Digest length in bytes, 0 for an unknown value.
size_t HashDigestLength(HashAlgorithm algorithm);
// PSS salt length for the digest; 0 when PSS is not offered (MD5, unknown).
size_t HashPssSaltLength(HashAlgorithm algorithm);
// The system digest behind a value; none for Tiger and unknown values.
std::optional<platform::DigestKind> SystemDigest(HashAlgorithm algorithm);

// Hashes `length` bytes of `data` into `out`. `*outLength` holds the
// capacity on entry and the digest length on success. Fails without touching
// `out` when it is null, `data` is null, or the capacity is below the digest
// length.
bool ComputeHash(HashAlgorithm algorithm, const void* data, size_t length, uint8_t* out, size_t* outLength);

// One HMAC computation: Init with the key, Update with the data, Finish.
// Only SHA-256, SHA-1, SHA-384 and SHA-512 are offered. An empty key leaves
// the object unusable and every later step fails.
class Hmac {
 public:
  Hmac() = default;
  ~Hmac();
  Hmac(const Hmac&) = delete;
  Hmac& operator=(const Hmac&) = delete;

  bool Init(HashAlgorithm algorithm, const void* key, size_t keyLength);
  bool Update(const void* data, size_t length);
  // Writes the first `length` bytes of the MAC (at most the MAC length) and
  // releases the computation.
  bool Finish(uint8_t* out, size_t length);

 private:
  platform::HmacObject mac_;
};
