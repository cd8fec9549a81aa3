// Interim crypto provider: lengths as the real one, every digest, MAC and
// verification fails.
#include "gvs/hash.h"
#include "gvs/rsa_key.h"

// Bytes, not bits: SHA-384 gives 384 / 8 = 48. An algorithm outside the list gives 0.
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

// As long as the digest, 32 for SHA-256, except that MD5 gets 0 although its digest has 16 bytes.
size_t HashPssSaltLength(HashAlgorithm algorithm) {
  return algorithm == kHashMd5 ? 0 : HashDigestLength(algorithm);
}

// Neither the digest buffer nor its length is written, so the result must be checked before
// reading them.
bool ComputeHash(HashAlgorithm, const void*, size_t, uint8_t*, size_t*) { return false; }

Hmac::~Hmac() { Release(); }
void Hmac::Release() {}
bool Hmac::Init(HashAlgorithm, const void*, size_t) { return false; }
bool Hmac::Update(const void*, size_t) { return false; }
bool Hmac::Finish(uint8_t*, size_t) { return false; }

RsaPublicKey::~RsaPublicKey() = default;
bool RsaPublicKey::ImportDer(const uint8_t*, size_t) { return false; }
bool RsaPublicKey::ImportBase64(const char*, size_t) { return false; }
bool RsaPublicKey::Verify(const uint8_t*, size_t, const void*, size_t, HashAlgorithm, RsaPadding, size_t) const {
  return false;
}
