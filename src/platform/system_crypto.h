// The system's cryptography: digests, HMAC, RSA key import and signature
// verification, constant-time comparison.
//
// Windows: CNG. One algorithm provider per digest and per HMAC digest
// (BCRYPT_ALG_HANDLE_HMAC_FLAG), opened with BCRYPT_HASH_REUSABLE_FLAG when
// the system supports it; RSA keys are "RSA1"/"RSA3" blobs imported on the
// RSA pseudo-provider and checked with BCryptVerifySignature.
// Linux: OpenSSL 3 libcrypto (EVP digests and MAC, EVP_PKEY from the key's
// numbers); the "providers" are the fetched EVP_MD objects.
//
// Nothing here logs; every operation reports true or false.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {

enum class DigestKind {
  kMd5,
  kSha1,
  kSha256,
  kSha384,
  kSha512,
};

// Digest length in bytes.
size_t DigestLength(DigestKind kind);

// True when hash objects can be reused after finishing (Windows 6.2 or
// later, by the real system version; always on Linux).
bool SystemSupportsReusableHashes();

// Opens the hash and HMAC providers, `reusable` selecting reusable hash
// objects. A provider that fails to open stays unusable. A later call
// replaces the providers; those of an earlier call are never closed, so a
// hash object made before stays valid.
// REQUIRES: external synchronization against other calls.
void OpenCryptoProviders(bool reusable);

// A hash computation on one provider. With reusable providers the object
// keeps its system hash between Compute calls of the same kind; otherwise
// each call creates and destroys its own.
class HashObject {
 public:
  HashObject() = default;
  ~HashObject();
  HashObject(const HashObject&) = delete;
  HashObject& operator=(const HashObject&) = delete;

  // Writes DigestLength(kind) bytes to `digest`. On failure the system hash
  // is released and `digest` is untouched.
  bool Compute(DigestKind kind, const void* data, size_t length, uint8_t* digest);

 private:
  void Release();

  void* hash_ = nullptr;        // BCRYPT_HASH_HANDLE / EVP_MD_CTX*
  const void* cachedProvider_ = nullptr;
  bool reusable_ = false;
};

// One HMAC computation: Init with the key, Update, Finish.
class HmacObject {
 public:
  HmacObject() = default;
  ~HmacObject();
  HmacObject(const HmacObject&) = delete;
  HmacObject& operator=(const HmacObject&) = delete;

  // `key` must hold at least one byte. MD5 has no HMAC provider.
  bool Init(DigestKind kind, const void* key, size_t keyLength);
  bool Update(const void* data, size_t length);
  // Writes the first `length` bytes of the MAC (at most its length) and
  // releases the computation whatever the outcome.
  bool Finish(uint8_t* out, size_t length);
  // Drops a computation in progress; later steps fail until Init.
  void Release();

 private:
  void* mac_ = nullptr;  // BCRYPT_HASH_HANDLE / EVP_MAC_CTX*
  size_t macLength_ = 0;
};

// The numbers of an RSA key, unsigned big-endian, without leading zeros
// beyond what the encoder wrote. A public key leaves the private members
// empty; a private key fills all of them.
struct RsaKeyNumbers {
  std::vector<uint8_t> modulus;
  std::vector<uint8_t> publicExponent;
  std::vector<uint8_t> privateExponent;
  std::vector<uint8_t> prime1;
  std::vector<uint8_t> prime2;
  std::vector<uint8_t> exponent1;
  std::vector<uint8_t> exponent2;
  std::vector<uint8_t> coefficient;
};

enum class SignaturePadding {
  kPkcs1,
  kPss,
};

class RsaKey {
 public:
  RsaKey() = default;
  ~RsaKey();
  RsaKey(const RsaKey&) = delete;
  RsaKey& operator=(const RsaKey&) = delete;

  // Fails when a key is already held or the system refuses the numbers.
  bool Import(const RsaKeyNumbers& numbers);
  bool imported() const { return imported_; }

  // Checks `signature` over the already computed `digest` of `kind`;
  // `saltLength` applies to PSS only.
  bool Verify(DigestKind kind, const uint8_t* digest, size_t digestLength, const uint8_t* signature,
              size_t signatureLength, SignaturePadding padding, size_t saltLength);

 private:
  void Release();

  void* key_ = nullptr;  // BCRYPT_KEY_HANDLE / EVP_PKEY*
  bool imported_ = false;
  bool used_ = false;
  std::vector<uint8_t> blob_;  // kept to import a fresh system key per verification
  bool privateBlob_ = false;
};

// Compares `length` bytes; the time taken does not depend on where they
// differ.
bool ConstantTimeEqual(const void* a, const void* b, size_t length);

}  // namespace platform
