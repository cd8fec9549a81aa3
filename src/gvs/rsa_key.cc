#include "gvs/rsa_key.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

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

// Owns the BIGNUMs handed to the parameter builder until the key is built.
class BigNumbers {
 public:
  BigNumbers() = default;
  ~BigNumbers() {
    for (BIGNUM* n : numbers_) BN_clear_free(n);
  }
  BigNumbers(const BigNumbers&) = delete;
  BigNumbers& operator=(const BigNumbers&) = delete;

  // A BIGNUM of a LibTomMath integer, or null.
  BIGNUM* From(void* integer) {
    if (integer == nullptr) return nullptr;
    std::vector<unsigned char> bytes(ltc_mp.unsigned_size(integer) + 1);
    if (ltc_mp.unsigned_write(integer, bytes.data()) != CRYPT_OK) return nullptr;
    BIGNUM* n = BN_bin2bn(bytes.data(), static_cast<int>(ltc_mp.unsigned_size(integer)), nullptr);
    if (n != nullptr) numbers_.push_back(n);
    return n;
  }

 private:
  std::vector<BIGNUM*> numbers_;
};

EVP_PKEY* BuildOpenSslKey(const rsa_key& key, bool withPrivate) {
  BigNumbers numbers;
  OSSL_PARAM_BLD* builder = OSSL_PARAM_BLD_new();
  if (builder == nullptr) return nullptr;
  bool ok = true;
  auto push = [&](const char* name, void* integer) {
    BIGNUM* n = numbers.From(integer);
    ok = ok && n != nullptr && OSSL_PARAM_BLD_push_BN(builder, name, n) == 1;
  };
  push(OSSL_PKEY_PARAM_RSA_N, key.N);
  push(OSSL_PKEY_PARAM_RSA_E, key.e);
  if (withPrivate) {
    push(OSSL_PKEY_PARAM_RSA_D, key.d);
    push(OSSL_PKEY_PARAM_RSA_FACTOR1, key.p);
    push(OSSL_PKEY_PARAM_RSA_FACTOR2, key.q);
    push(OSSL_PKEY_PARAM_RSA_EXPONENT1, key.dP);
    push(OSSL_PKEY_PARAM_RSA_EXPONENT2, key.dQ);
    push(OSSL_PKEY_PARAM_RSA_COEFFICIENT1, key.qP);
  }
  OSSL_PARAM* params = ok ? OSSL_PARAM_BLD_to_param(builder) : nullptr;
  OSSL_PARAM_BLD_free(builder);
  if (params == nullptr) return nullptr;
  EVP_PKEY* pkey = nullptr;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  if (ctx == nullptr || EVP_PKEY_fromdata_init(ctx) != 1 ||
      EVP_PKEY_fromdata(ctx, &pkey, withPrivate ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params) != 1) {
    pkey = nullptr;
  }
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  return pkey;
}

const char* DigestName(HashAlgorithm algorithm) {
  switch (algorithm) {
    case kHashSha256: return "SHA256";
    case kHashSha1: return "SHA1";
    case kHashSha384: return "SHA384";
    case kHashSha512: return "SHA512";
    default: return nullptr;
  }
}

bool SupportedKeySize(size_t bytes) { return bytes == 128 || bytes == 256 || bytes == 384 || bytes == 512; }

}  // namespace

RsaPublicKey::~RsaPublicKey() { EVP_PKEY_free(static_cast<EVP_PKEY*>(key_)); }

bool RsaPublicKey::ImportDer(const uint8_t* der, size_t length) {
  if (key_ != nullptr || der == nullptr || length == 0 || ltc_mp.name == nullptr) return false;
  ScopedTomKey decoded;
  if (!decoded.Import(der, length)) return false;
  EVP_PKEY* pkey = BuildOpenSslKey(decoded.key(), decoded.key().type == PK_PRIVATE);
  if (pkey == nullptr) return false;
  key_ = pkey;
  size_ = ltc_mp.unsigned_size(decoded.key().N);
  return true;
}

bool RsaPublicKey::ImportBase64(const char* text, size_t length) {
  if (key_ != nullptr || text == nullptr) return false;
  std::vector<uint8_t> der(kMaxRsaDerLength);
  size_t derLength = Base64Decode(text, length, der.data(), der.size());
  if (derLength == 0) return false;
  return ImportDer(der.data(), derLength);
}

bool RsaPublicKey::Verify(const uint8_t* signature, size_t signatureLength, const void* message,
                          size_t messageLength, HashAlgorithm algorithm, RsaPadding padding,
                          size_t saltLength) const {
  const char* digestName = DigestName(algorithm);
  if (signature == nullptr || key_ == nullptr || digestName == nullptr || !SupportedKeySize(size_) ||
      signatureLength != size_) {
    return false;
  }
  uint8_t digest[kMaxDigestLength];
  size_t digestLength = sizeof digest;
  const void* data = message != nullptr ? message : "";
  if (!ComputeHash(algorithm, data, messageLength, digest, &digestLength)) return false;
  EVP_MD* md = EVP_MD_fetch(nullptr, digestName, nullptr);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, static_cast<EVP_PKEY*>(key_), nullptr);
  bool ok = md != nullptr && ctx != nullptr && EVP_PKEY_verify_init(ctx) == 1 &&
            EVP_PKEY_CTX_set_signature_md(ctx, md) == 1;
  if (ok && padding == RsaPadding::kPss) {
    ok = EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PSS_PADDING) == 1 &&
         EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, md) == 1 &&
         EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx, static_cast<int>(saltLength)) == 1;
  } else if (ok) {
    ok = EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1;
  }
  ok = ok && EVP_PKEY_verify(ctx, signature, signatureLength, digest, digestLength) == 1;
  EVP_PKEY_CTX_free(ctx);
  EVP_MD_free(md);
  return ok;
}
