/*
 * Turns an encoded RSA key into a key of the system's cryptography and checks signatures with it.
 * Base64 text is decoded and handed to the DER import, where LibTomCrypt parses it and its
 * integers travel as byte vectors into key_. Once key_ holds a key, both imports refuse. Verify
 * needs that key, hashes the message itself and passes only the digest on.
 */
#include "gvs/rsa_key.h"

#include <vector>

#define LTM_DESC
#include <tomcrypt.h>

#include "gvs/base64.h"

namespace {

// Owns an rsa_key filled by rsa_import.
class ScopedTomKey {
 public:
  ScopedTomKey() = default;
  ~ScopedTomKey() {
    // filled_ is true only after CRYPT_OK, so a key that was never filled does not reach rsa_free.
    if (filled_) rsa_free(&key_);
  }
  ScopedTomKey(const ScopedTomKey&) = delete;
  ScopedTomKey& operator=(const ScopedTomKey&) = delete;

  bool Import(const uint8_t* der, size_t length) {
    filled_ = rsa_import(der, static_cast<unsigned long>(length), &key_) == CRYPT_OK;
    return filled_;
  }
  const rsa_key& key() const { return key_; }

 private:
  rsa_key key_{};
  bool filled_ = false;
};

// The unsigned big-endian bytes of a LibTomMath integer; false when absent
// or unreadable.
bool Unsigned(void* integer, std::vector<uint8_t>* out) {
  if (integer == nullptr) return false;
  out->assign(ltc_mp.unsigned_size(integer), 0);
  // Zero has size 0; it is kept as one zero byte, so a number is never an empty vector.
  if (out->empty()) out->push_back(0);
  return ltc_mp.unsigned_write(integer, out->data()) == CRYPT_OK;
}

bool Numbers(const rsa_key& key, platform::RsaKeyNumbers* out) {
  if (!Unsigned(key.N, &out->modulus) || !Unsigned(key.e, &out->publicExponent)) return false;
  // A public key is complete with modulus and exponent; a private one must yield all eight
  // numbers.
  if (key.type != PK_PRIVATE) return true;
  return Unsigned(key.d, &out->privateExponent) && Unsigned(key.p, &out->prime1) && Unsigned(key.q, &out->prime2) &&
         Unsigned(key.dP, &out->exponent1) && Unsigned(key.dQ, &out->exponent2) &&
         Unsigned(key.qP, &out->coefficient);
}

bool SupportedKeySize(size_t bytes) { return bytes == 128 || bytes == 256 || bytes == 384 || bytes == 512; }

}  // namespace

bool RsaPublicKey::ImportDer(const uint8_t* der, size_t length) {
  if (key_.imported() || der == nullptr || length == 0 || ltc_mp.name == nullptr) return false;
  ScopedTomKey decoded;
  if (!decoded.Import(der, length)) return false;
  platform::RsaKeyNumbers numbers;
  if (!Numbers(decoded.key(), &numbers) || !key_.Import(numbers)) return false;
  // Set last, so a failed import leaves 0. A 2048-bit modulus gives 256, without the leading zero
  // byte that DER adds.
  size_ = ltc_mp.unsigned_size(decoded.key().N);
  return true;
}

bool RsaPublicKey::ImportBase64(const char* text, size_t length) {
  if (key_.imported() || text == nullptr) return false;
  std::vector<uint8_t> der(kMaxRsaDerLength);
  size_t derLength = Base64Decode(text, length, der.data(), der.size());
  // A decoded length of 0 counts as failure.
  if (derLength == 0) return false;
  return ImportDer(der.data(), derLength);
}

bool RsaPublicKey::Verify(const uint8_t* signature, size_t signatureLength, const void* message,
                          size_t messageLength, HashAlgorithm algorithm, RsaPadding padding, size_t saltLength) {
  std::optional<platform::DigestKind> kind = SystemDigest(algorithm);
  if (signature == nullptr || !key_.imported() || !kind.has_value() || algorithm == kHashMd5 ||
      !SupportedKeySize(size_) || signatureLength != size_) {
    return false;
  }
  uint8_t digest[kMaxDigestLength];
  size_t digestLength = sizeof digest;
  const void* data = message != nullptr ? message : "";
  if (!ComputeHash(algorithm, data, messageLength, digest, &digestLength)) return false;
  platform::SignaturePadding systemPadding =
      padding == RsaPadding::kPss ? platform::SignaturePadding::kPss : platform::SignaturePadding::kPkcs1;
  return key_.Verify(*kind, digest, digestLength, signature, signatureLength, systemPadding, saltLength);
}
