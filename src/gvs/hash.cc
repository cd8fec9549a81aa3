/*
 * Routes each digest to its implementation: Tiger goes to LibTomCrypt, the others to the
 * platform's hash objects. HashDigestLength doubles as the validity test, because 0 marks an
 * unknown algorithm, and ComputeHash relies on that before asking SystemDigest. Hmac wraps a
 * platform object and adds the checks on algorithm and key.
 */
#include "gvs/hash.h"

#include <cstring>

#define LTM_DESC
#include <tomcrypt.h>

namespace {

bool HmacOffered(HashAlgorithm algorithm) {
  return algorithm == kHashSha256 || algorithm == kHashSha1 || algorithm == kHashSha384 ||
         algorithm == kHashSha512;
}

bool ComputeTiger(const void* data, size_t length, uint8_t* digest) {
  // The lookup is by name in LibTomCrypt's process-wide table and gives -1 until the descriptor is
  // registered.
  int index = find_hash("tiger");
  if (index < 0) return false;
  // hash_memory takes the buffer capacity here and replaces it with the length written.
  unsigned long outLength = 24;
  return hash_memory(index, static_cast<const unsigned char*>(data), length, digest, &outLength) == CRYPT_OK &&
         outLength == 24;
}

}  // namespace

size_t HashDigestLength(HashAlgorithm algorithm) {
  switch (algorithm) {
    case kHashSha256: return 32;
    case kHashTiger: return 24;
    case kHashSha1: return 20;
    case kHashMd5: return 16;
    case kHashSha384: return 48;
    case kHashSha512: return 64;
    default: return 0;
  }
}

size_t HashPssSaltLength(HashAlgorithm algorithm) {
  return algorithm == kHashMd5 ? 0 : HashDigestLength(algorithm);
}

std::optional<platform::DigestKind> SystemDigest(HashAlgorithm algorithm) {
  switch (algorithm) {
    case kHashSha256: return platform::DigestKind::kSha256;
    case kHashSha1: return platform::DigestKind::kSha1;
    case kHashMd5: return platform::DigestKind::kMd5;
    case kHashSha384: return platform::DigestKind::kSha384;
    case kHashSha512: return platform::DigestKind::kSha512;
    default: return std::nullopt;
  }
}

bool ComputeHash(HashAlgorithm algorithm, const void* data, size_t length, uint8_t* out, size_t* outLength) {
  size_t digestLength = HashDigestLength(algorithm);
  // Null data is refused even with length 0; an empty input needs a non-null pointer.
  if (digestLength == 0 || data == nullptr || out == nullptr || outLength == nullptr ||
      *outLength < digestLength) {
    return false;
  }
  // Hashing into a local buffer keeps the caller's output unchanged if the computation fails
  // partway.
  uint8_t digest[kMaxDigestLength];
  bool ok = false;
  if (algorithm == kHashTiger) {
    ok = ComputeTiger(data, length, digest);
  } else {
    // One object per call: hash objects live for one operation only.
    platform::HashObject hash;
    // The optional always holds a value here: unknown algorithms returned above and Tiger took the
    // other branch.
    ok = hash.Compute(*SystemDigest(algorithm), data, length, digest);
  }
  if (!ok) return false;
  std::memcpy(out, digest, digestLength);
  *outLength = digestLength;
  return true;
}

Hmac::~Hmac() = default;

bool Hmac::Init(HashAlgorithm algorithm, const void* key, size_t keyLength) {
  if (!HmacOffered(algorithm) || key == nullptr || keyLength == 0) {
    mac_.Release();  // an earlier computation is unusable as well
    return false;
  }
  // The dereference depends on HmacOffered admitting only algorithms that SystemDigest maps;
  // extend both together.
  return mac_.Init(*SystemDigest(algorithm), key, keyLength);
}

bool Hmac::Update(const void* data, size_t length) { return mac_.Update(data, length); }

bool Hmac::Finish(uint8_t* out, size_t length) { return mac_.Finish(out, length); }
