#include "gvs/hash.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <cstring>

#define LTM_DESC
#include <tomcrypt.h>

namespace {

const char* EvpDigestName(HashAlgorithm algorithm) {
  switch (algorithm) {
    case kHashSha256: return "SHA256";
    case kHashSha1: return "SHA1";
    case kHashMd5: return "MD5";
    case kHashSha384: return "SHA384";
    case kHashSha512: return "SHA512";
    default: return nullptr;
  }
}

bool HmacOffered(HashAlgorithm algorithm) {
  return algorithm == kHashSha256 || algorithm == kHashSha1 || algorithm == kHashSha384 ||
         algorithm == kHashSha512;
}

bool ComputeTiger(const void* data, size_t length, uint8_t* digest) {
  int index = find_hash("tiger");
  if (index < 0) return false;
  unsigned long outLength = 24;
  return hash_memory(index, static_cast<const unsigned char*>(data), length, digest, &outLength) == CRYPT_OK &&
         outLength == 24;
}

bool ComputeEvp(HashAlgorithm algorithm, const void* data, size_t length, uint8_t* digest) {
  EVP_MD* md = EVP_MD_fetch(nullptr, EvpDigestName(algorithm), nullptr);
  if (md == nullptr) return false;
  unsigned int written = 0;
  bool ok = EVP_Digest(data, length, digest, &written, md, nullptr) == 1 &&
            written == HashDigestLength(algorithm);
  EVP_MD_free(md);
  return ok;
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

bool ComputeHash(HashAlgorithm algorithm, const void* data, size_t length, uint8_t* out, size_t* outLength) {
  size_t digestLength = HashDigestLength(algorithm);
  if (digestLength == 0 || data == nullptr || out == nullptr || outLength == nullptr ||
      *outLength < digestLength) {
    return false;
  }
  uint8_t digest[kMaxDigestLength];
  bool ok = algorithm == kHashTiger ? ComputeTiger(data, length, digest)
                                    : ComputeEvp(algorithm, data, length, digest);
  if (!ok) return false;
  std::memcpy(out, digest, digestLength);
  *outLength = digestLength;
  return true;
}

Hmac::~Hmac() { Release(); }

void Hmac::Release() {
  EVP_MAC_CTX_free(static_cast<EVP_MAC_CTX*>(ctx_));
  ctx_ = nullptr;
  macLength_ = 0;
}

bool Hmac::Init(HashAlgorithm algorithm, const void* key, size_t keyLength) {
  Release();
  if (!HmacOffered(algorithm) || key == nullptr || keyLength == 0) return false;
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  if (mac == nullptr) return false;
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
  EVP_MAC_free(mac);
  if (ctx == nullptr) return false;
  char digestName[16];
  std::strncpy(digestName, EvpDigestName(algorithm), sizeof digestName - 1);
  digestName[sizeof digestName - 1] = '\0';
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digestName, 0),
      OSSL_PARAM_construct_end(),
  };
  if (EVP_MAC_init(ctx, static_cast<const unsigned char*>(key), keyLength, params) != 1) {
    EVP_MAC_CTX_free(ctx);
    return false;
  }
  ctx_ = ctx;
  macLength_ = HashDigestLength(algorithm);
  return true;
}

bool Hmac::Update(const void* data, size_t length) {
  if (ctx_ == nullptr || (data == nullptr && length != 0)) return false;
  if (length == 0) return true;
  return EVP_MAC_update(static_cast<EVP_MAC_CTX*>(ctx_), static_cast<const unsigned char*>(data), length) == 1;
}

bool Hmac::Finish(uint8_t* out, size_t length) {
  if (ctx_ == nullptr || out == nullptr || length > macLength_) {
    Release();
    return false;
  }
  uint8_t mac[kMaxDigestLength];
  size_t written = 0;
  bool ok = EVP_MAC_final(static_cast<EVP_MAC_CTX*>(ctx_), mac, &written, sizeof mac) == 1 &&
            written == macLength_;
  if (ok) std::memcpy(out, mac, length);
  Release();
  return ok;
}
