/*
 * Computes digests and HMACs and checks RSA signatures through OpenSSL's EVP interface.
 * OpenCryptoProviders fills a shared table of fetched digests, which hashing, HMAC set-up and
 * verification look up by kind; while a slot is empty they return false, so it has to run first.
 * Hash contexts may be kept between calls, an HMAC goes through Init, Update and Finish and then
 * needs a new Init, and an RSA key is imported once and then used for verification. Failures are
 * reported as false, without detail.
 */
#include "platform/system_crypto.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/params.h>
#include <openssl/rsa.h>

#include <atomic>
#include <cstring>

namespace platform {
namespace {

// Sizes g_digests, which is indexed by the enum's value, so a new DigestKind means extending this
// count, DigestName and the list in OpenCryptoProviders together.
constexpr size_t kDigestKinds = 5;

const char* DigestName(DigestKind kind) {
  switch (kind) {
    case DigestKind::kMd5: return "MD5";
    case DigestKind::kSha1: return "SHA1";
    case DigestKind::kSha256: return "SHA256";
    case DigestKind::kSha384: return "SHA384";
    case DigestKind::kSha512: return "SHA512";
  }
  return "";
}

// The fetched digests stand for the system's providers. Fetching again
// yields the same cached object, so a replaced slot never dangles.
std::atomic<EVP_MD*> g_digests[kDigestKinds];
std::atomic<bool> g_reusable{true};

EVP_MD* Provider(DigestKind kind) { return g_digests[static_cast<size_t>(kind)].load(); }

// Owns the BIGNUMs handed to the parameter builder until the key is built.
class BigNumbers {
 public:
  BigNumbers() = default;
  ~BigNumbers() {
    for (BIGNUM* n : numbers_) BN_clear_free(n);
  }
  BigNumbers(const BigNumbers&) = delete;
  BigNumbers& operator=(const BigNumbers&) = delete;

  // Reads the bytes as an unsigned big-endian number and keeps ownership of the result, so callers
  // must not free it.
  BIGNUM* From(const std::vector<uint8_t>& bytes) {
    BIGNUM* n = BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr);
    if (n != nullptr) numbers_.push_back(n);
    return n;
  }

 private:
  std::vector<BIGNUM*> numbers_;
};

// Builds a public key, or a full key pair when privateExponent is present; a pair needs all six
// private values, as push treats an empty one as failure. Returns nullptr on failure, otherwise a
// key the caller must free.
EVP_PKEY* BuildKey(const RsaKeyNumbers& numbers) {
  bool withPrivate = !numbers.privateExponent.empty();
  // The builder keeps pointers to the BIGNUMs until OSSL_PARAM_BLD_to_param copies their values,
  // so their owner must outlive that call.
  BigNumbers owned;
  OSSL_PARAM_BLD* builder = OSSL_PARAM_BLD_new();
  if (builder == nullptr) return nullptr;
  bool ok = true;
  auto push = [&](const char* name, const std::vector<uint8_t>& value) {
    BIGNUM* n = value.empty() ? nullptr : owned.From(value);
    ok = ok && n != nullptr && OSSL_PARAM_BLD_push_BN(builder, name, n) == 1;
  };
  push(OSSL_PKEY_PARAM_RSA_N, numbers.modulus);
  push(OSSL_PKEY_PARAM_RSA_E, numbers.publicExponent);
  if (withPrivate) {
    push(OSSL_PKEY_PARAM_RSA_D, numbers.privateExponent);
    push(OSSL_PKEY_PARAM_RSA_FACTOR1, numbers.prime1);
    push(OSSL_PKEY_PARAM_RSA_FACTOR2, numbers.prime2);
    push(OSSL_PKEY_PARAM_RSA_EXPONENT1, numbers.exponent1);
    push(OSSL_PKEY_PARAM_RSA_EXPONENT2, numbers.exponent2);
    push(OSSL_PKEY_PARAM_RSA_COEFFICIENT1, numbers.coefficient);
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

}  // namespace

bool SystemSupportsReusableHashes() { return true; }

// Slots already filled are kept, so a repeated call only retries failed fetches and updates the
// reuse choice for contexts made later.
void OpenCryptoProviders(bool reusable) {
  g_reusable.store(reusable);
  const DigestKind kinds[kDigestKinds] = {DigestKind::kMd5, DigestKind::kSha1, DigestKind::kSha256,
                                          DigestKind::kSha384, DigestKind::kSha512};
  for (DigestKind kind : kinds) {
    std::atomic<EVP_MD*>& slot = g_digests[static_cast<size_t>(kind)];
    if (slot.load() == nullptr) slot.store(EVP_MD_fetch(nullptr, DigestName(kind), nullptr));
  }
}

HashObject::~HashObject() { Release(); }

void HashObject::Release() {
  EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(hash_));
  hash_ = nullptr;
  cachedProvider_ = nullptr;
}

// Writes DigestLength(kind) bytes to digest on success and leaves it untouched on failure. The
// context survives the call only when reuse is on and the hash succeeded; a different kind
// replaces it.
bool HashObject::Compute(DigestKind kind, const void* data, size_t length, uint8_t* digest) {
  EVP_MD* provider = Provider(kind);
  if (provider == nullptr || (data == nullptr && length != 0)) return false;
  if (hash_ == nullptr || cachedProvider_ != provider) {
    Release();
    hash_ = EVP_MD_CTX_new();
    if (hash_ == nullptr) return false;
    reusable_ = g_reusable.load();
    if (reusable_) cachedProvider_ = provider;
  }
  auto* ctx = static_cast<EVP_MD_CTX*>(hash_);
  uint8_t out[EVP_MAX_MD_SIZE];
  unsigned int written = 0;
  bool ok = EVP_DigestInit_ex(ctx, provider, nullptr) == 1 && EVP_DigestUpdate(ctx, data, length) == 1 &&
            EVP_DigestFinal_ex(ctx, out, &written) == 1 && written == DigestLength(kind);
  if (!ok || !reusable_) Release();
  if (!ok) return false;
  std::memcpy(digest, out, written);
  return true;
}

HmacObject::~HmacObject() { Release(); }

void HmacObject::Release() {
  EVP_MAC_CTX_free(static_cast<EVP_MAC_CTX*>(mac_));
  mac_ = nullptr;
  macLength_ = 0;
}

// Starts a new MAC and drops an unfinished one. MD5 and an empty key are refused.
bool HmacObject::Init(DigestKind kind, const void* key, size_t keyLength) {
  Release();
  if (key == nullptr || keyLength == 0 || kind == DigestKind::kMd5 || Provider(kind) == nullptr) return false;
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  if (mac == nullptr) return false;
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
  // The context holds its own reference to the algorithm.
  EVP_MAC_free(mac);
  if (ctx == nullptr) return false;
  // OSSL_PARAM takes a non-const char pointer, so the name is copied to a writable buffer; the
  // length 0 below makes OpenSSL measure it.
  char digestName[16];
  std::strncpy(digestName, DigestName(kind), sizeof digestName - 1);
  digestName[sizeof digestName - 1] = '\0';
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digestName, 0),
      OSSL_PARAM_construct_end(),
  };
  if (EVP_MAC_init(ctx, static_cast<const unsigned char*>(key), keyLength, params) != 1) {
    EVP_MAC_CTX_free(ctx);
    return false;
  }
  mac_ = ctx;
  macLength_ = DigestLength(kind);
  return true;
}

bool HmacObject::Update(const void* data, size_t length) {
  if (mac_ == nullptr || (data == nullptr && length != 0)) return false;
  if (length == 0) return true;
  return EVP_MAC_update(static_cast<EVP_MAC_CTX*>(mac_), static_cast<const unsigned char*>(data), length) == 1;
}

// Copies the leading length bytes of the MAC, so with SHA-256 a length of 16 gives a truncated
// code and more than 32 fails. Whatever the outcome, the context is released and the next message
// needs Init.
bool HmacObject::Finish(uint8_t* out, size_t length) {
  if (mac_ == nullptr || out == nullptr || length > macLength_) {
    Release();
    return false;
  }
  uint8_t mac[EVP_MAX_MD_SIZE];
  size_t written = 0;
  bool ok = EVP_MAC_final(static_cast<EVP_MAC_CTX*>(mac_), mac, &written, sizeof mac) == 1 &&
            written == macLength_;
  if (ok) std::memcpy(out, mac, length);
  Release();
  return ok;
}

RsaKey::~RsaKey() { Release(); }

void RsaKey::Release() {
  EVP_PKEY_free(static_cast<EVP_PKEY*>(key_));
  key_ = nullptr;
  imported_ = false;
}

// An object takes one key: until Release, a second Import fails and the first key stays.
bool RsaKey::Import(const RsaKeyNumbers& numbers) {
  if (imported_ || numbers.modulus.empty() || numbers.publicExponent.empty()) return false;
  EVP_PKEY* pkey = BuildKey(numbers);
  if (pkey == nullptr) return false;
  key_ = pkey;
  imported_ = true;
  return true;
}

// Checks a signature over a digest that is already computed. saltLength matters for PSS only; a
// mismatch and an OpenSSL error both give false.
bool RsaKey::Verify(DigestKind kind, const uint8_t* digest, size_t digestLength, const uint8_t* signature,
                    size_t signatureLength, SignaturePadding padding, size_t saltLength) {
  EVP_MD* md = Provider(kind);
  if (!imported_ || md == nullptr || digest == nullptr || signature == nullptr ||
      digestLength != DigestLength(kind)) {
    return false;
  }
  used_ = true;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, static_cast<EVP_PKEY*>(key_), nullptr);
  bool ok = ctx != nullptr && EVP_PKEY_verify_init(ctx) == 1 && EVP_PKEY_CTX_set_signature_md(ctx, md) == 1;
  if (ok && padding == SignaturePadding::kPss) {
    ok = EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PSS_PADDING) == 1 &&
         EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, md) == 1 &&
         EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx, static_cast<int>(saltLength)) == 1;
  } else if (ok) {
    ok = EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1;
  }
  ok = ok && EVP_PKEY_verify(ctx, signature, signatureLength, digest, digestLength) == 1;
  EVP_PKEY_CTX_free(ctx);
  return ok;
}

// Takes the same time wherever the first difference lies, which memcmp does not promise.
bool ConstantTimeEqual(const void* a, const void* b, size_t length) { return CRYPTO_memcmp(a, b, length) == 0; }

}  // namespace platform
