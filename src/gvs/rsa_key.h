// An RSA key for signature verification.
//
// LibTomCrypt decodes the DER (X.509 SubjectPublicKeyInfo, PKCS#1
// RSAPublicKey or PKCS#1 RSAPrivateKey); its numbers become a key of the
// system's cryptography (platform/system_crypto.h), which performs the
// verification. Requires InitCryptoProvider.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gvs/hash.h"
#include "platform/system_crypto.h"

enum class RsaPadding {
  kPkcs1,
  kPss,
};

// The longest DER text ImportBase64 takes, in bytes.
inline constexpr size_t kMaxRsaDerLength = 2351;

class RsaPublicKey {
 public:
  RsaPublicKey() = default;
  ~RsaPublicKey() = default;
  RsaPublicKey(const RsaPublicKey&) = delete;
  RsaPublicKey& operator=(const RsaPublicKey&) = delete;

  // Both fail when a key is already held.
  bool ImportDer(const uint8_t* der, size_t length);
  bool ImportBase64(const char* text, size_t length);

  bool imported() const { return key_.imported(); }
  // The modulus length in bytes.
  size_t size() const { return size_; }

  // True when `signature` (exactly size() bytes) verifies over `message`.
  // Refused for Tiger and MD5 and for keys other than 1024, 2048, 3072 and
  // 4096 bits. `saltLength` applies to PSS only.
  bool Verify(const uint8_t* signature, size_t signatureLength, const void* message, size_t messageLength,
              HashAlgorithm algorithm, RsaPadding padding, size_t saltLength);

 private:
  platform::RsaKey key_;
  size_t size_ = 0;
};
