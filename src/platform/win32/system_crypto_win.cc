/*
 * Computes digests, MACs and RSA signature checks with Windows CNG. OpenCryptoProviders has to run
 * first for hashes and MACs: it fills the process-wide provider tables that HashObject and
 * HmacObject read, and a null entry makes them return false. HashObject keeps its CNG hash between
 * calls when reusable hashes are on, while HmacObject runs through Init, Update and Finish once
 * per MAC. RsaKey needs no opened provider; it turns key numbers into a CNG blob, imports it and
 * keeps the blob for later imports.
 */
#include "platform/system_crypto.h"

#include <windows.h>
#include <bcrypt.h>

#include <atomic>
#include <cstring>

// The MinGW headers lack the pseudo-handles of Windows 10's bcrypt.h.
#ifndef BCRYPT_RSA_ALG_HANDLE
#define BCRYPT_RSA_ALG_HANDLE (reinterpret_cast<BCRYPT_ALG_HANDLE>(static_cast<ULONG_PTR>(0x000000e1)))
#endif

namespace platform {
namespace {

// Size of both provider tables, which are indexed by the numeric value of DigestKind. The values
// of the enumeration have to stay within 0 to 4.
constexpr size_t kDigestKinds = 5;
constexpr NTSTATUS kStatusSuccess = 0;

const wchar_t* AlgorithmId(DigestKind kind) {
  switch (kind) {
    case DigestKind::kMd5: return BCRYPT_MD5_ALGORITHM;
    case DigestKind::kSha1: return BCRYPT_SHA1_ALGORITHM;
    case DigestKind::kSha256: return BCRYPT_SHA256_ALGORITHM;
    case DigestKind::kSha384: return BCRYPT_SHA384_ALGORITHM;
    case DigestKind::kSha512: return BCRYPT_SHA512_ALGORITHM;
  }
  return L"";
}

// Written by OpenCryptoProviders, read by every hash; replaced handles are
// left open, so an object that cached one stays valid.
std::atomic<BCRYPT_ALG_HANDLE> g_hashProviders[kDigestKinds];
// A separate table, because CNG fixes the HMAC mode when the provider is opened. The MD5 entry is
// never filled and stays null, so HmacObject::Init refuses kMd5.
std::atomic<BCRYPT_ALG_HANDLE> g_hmacProviders[kDigestKinds];
std::atomic<bool> g_reusable{false};

BCRYPT_ALG_HANDLE HashProvider(DigestKind kind) { return g_hashProviders[static_cast<size_t>(kind)].load(); }
BCRYPT_ALG_HANDLE HmacProvider(DigestKind kind) { return g_hmacProviders[static_cast<size_t>(kind)].load(); }

// Gives null on failure. OpenCryptoProviders stores that null without reporting it, and the
// failure shows up later as a false from Compute or Init for that digest.
BCRYPT_ALG_HANDLE OpenProvider(DigestKind kind, ULONG flags) {
  BCRYPT_ALG_HANDLE handle = nullptr;
  if (BCryptOpenAlgorithmProvider(&handle, AlgorithmId(kind), nullptr, flags) != kStatusSuccess) return nullptr;
  return handle;
}

// BCryptHashData takes a 32-bit length.
bool HashData(BCRYPT_HASH_HANDLE hash, const void* data, size_t length) {
  auto* bytes = static_cast<PUCHAR>(const_cast<void*>(data));
  while (length > 0) {
    // Pieces of at most 1 GiB: 2.5 GiB go in as 1, 1 and 0.5. A length of zero makes no call and
    // succeeds, which gives the digest of empty input.
    ULONG piece = length > 0x40000000u ? 0x40000000u : static_cast<ULONG>(length);
    if (BCryptHashData(hash, bytes, piece, 0) != kStatusSuccess) return false;
    bytes += piece;
    length -= piece;
  }
  return true;
}

// The real system version: GetVersionEx reports 6.2 to a program without a
// compatibility manifest, RtlGetVersion does not.
bool RealVersionAtLeast(DWORD major, DWORD minor, WORD servicePack) {
  using RtlGetVersionFunction = LONG(WINAPI*)(RTL_OSVERSIONINFOEXW*);
  // ntdll.dll is mapped into every Windows process, so its handle is looked up without loading it
  // and needs no release.
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr) return false;
  auto rtlGetVersion =
      reinterpret_cast<RtlGetVersionFunction>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
  if (rtlGetVersion == nullptr) return false;
  RTL_OSVERSIONINFOEXW info{};
  info.dwOSVersionInfoSize = sizeof info;
  if (rtlGetVersion(&info) != 0) return false;
  // The first part that differs decides. Against 6.2, version 10.0 passes on its major number
  // although its minor is lower, and 6.1 fails on the minor. The service pack counts only when
  // both are equal.
  if (info.dwMajorVersion != major) return info.dwMajorVersion > major;
  if (info.dwMinorVersion != minor) return info.dwMinorVersion > minor;
  return info.wServicePackMajor >= servicePack;
}

// Writes a big-endian number right-aligned in a field: three bytes in a width of four get one
// leading zero. The value must not be longer than width, or the unsigned subtraction wraps;
// BuildBlob checks this before it calls.
void AppendPadded(std::vector<uint8_t>* blob, const std::vector<uint8_t>& value, size_t width) {
  blob->insert(blob->end(), width - value.size(), 0);
  blob->insert(blob->end(), value.begin(), value.end());
}

// An "RSA1" public or "RSA3" full private blob of the numbers; empty when a
// number does not fit its place.
std::vector<uint8_t> BuildBlob(const RsaKeyNumbers& n, bool withPrivate) {
  // Both primes get the width of the longer one, and so do the two CRT exponents and the
  // coefficient. With primes of 128 and 127 bytes each of the five fields is 128 bytes long, the
  // second prime starting with a zero.
  size_t primeLength = withPrivate ? (n.prime1.size() > n.prime2.size() ? n.prime1.size() : n.prime2.size()) : 0;
  if (withPrivate && (n.exponent1.size() > primeLength || n.exponent2.size() > primeLength ||
                      n.coefficient.size() > primeLength || n.privateExponent.size() > n.modulus.size())) {
    return {};
  }
  BCRYPT_RSAKEY_BLOB header{};
  header.Magic = withPrivate ? BCRYPT_RSAFULLPRIVATE_MAGIC : BCRYPT_RSAPUBLIC_MAGIC;
  header.BitLength = static_cast<ULONG>(n.modulus.size() * 8);
  header.cbPublicExp = static_cast<ULONG>(n.publicExponent.size());
  header.cbModulus = static_cast<ULONG>(n.modulus.size());
  header.cbPrime1 = static_cast<ULONG>(primeLength);
  header.cbPrime2 = static_cast<ULONG>(primeLength);
  std::vector<uint8_t> blob(sizeof header);
  std::memcpy(blob.data(), &header, sizeof header);
  // CNG finds the fields by the header's lengths alone, so the order of these appends is part of
  // the format and must not change.
  AppendPadded(&blob, n.publicExponent, n.publicExponent.size());
  AppendPadded(&blob, n.modulus, n.modulus.size());
  if (withPrivate) {
    AppendPadded(&blob, n.prime1, primeLength);
    AppendPadded(&blob, n.prime2, primeLength);
    AppendPadded(&blob, n.exponent1, primeLength);
    AppendPadded(&blob, n.exponent2, primeLength);
    AppendPadded(&blob, n.coefficient, primeLength);
    AppendPadded(&blob, n.privateExponent, n.modulus.size());
  }
  return blob;
}

BCRYPT_KEY_HANDLE ImportBlob(std::vector<uint8_t>& blob, bool withPrivate) {
  BCRYPT_KEY_HANDLE key = nullptr;
  NTSTATUS status =
      BCryptImportKeyPair(BCRYPT_RSA_ALG_HANDLE, nullptr, withPrivate ? BCRYPT_RSAFULLPRIVATE_BLOB : BCRYPT_RSAPUBLIC_BLOB,
                          &key, blob.data(), static_cast<ULONG>(blob.size()), 0);
  return status == kStatusSuccess ? key : nullptr;
}

}  // namespace

bool SystemSupportsReusableHashes() { return RealVersionAtLeast(6, 2, 0); }

void OpenCryptoProviders(bool reusable) {
  // The flag is stored before the handles. Compute reads them the other way round, so a thread
  // that already sees a new handle also sees the matching flag.
  g_reusable.store(reusable);
  const ULONG hashFlags = reusable ? BCRYPT_HASH_REUSABLE_FLAG : 0;
  const DigestKind hashes[] = {DigestKind::kMd5, DigestKind::kSha1, DigestKind::kSha256, DigestKind::kSha384,
                               DigestKind::kSha512};
  for (DigestKind kind : hashes) g_hashProviders[static_cast<size_t>(kind)].store(OpenProvider(kind, hashFlags));
  const DigestKind macs[] = {DigestKind::kSha1, DigestKind::kSha256, DigestKind::kSha384, DigestKind::kSha512};
  for (DigestKind kind : macs) {
    g_hmacProviders[static_cast<size_t>(kind)].store(OpenProvider(kind, BCRYPT_ALG_HANDLE_HMAC_FLAG));
  }
}

HashObject::~HashObject() { Release(); }

// Clearing the cached provider along with the hash makes the next Compute create a new object.
void HashObject::Release() {
  if (hash_ != nullptr) BCryptDestroyHash(static_cast<BCRYPT_HASH_HANDLE>(hash_));
  hash_ = nullptr;
  cachedProvider_ = nullptr;
}

bool HashObject::Compute(DigestKind kind, const void* data, size_t length, uint8_t* digest) {
  BCRYPT_ALG_HANDLE provider = HashProvider(kind);
  if (provider == nullptr || (data == nullptr && length != 0)) return false;
  // A kept object serves again only for the provider it was created from. Another digest kind, or
  // providers reopened since, leads to a new object.
  if (hash_ == nullptr || cachedProvider_ != provider) {
    Release();
    reusable_ = g_reusable.load();
    BCRYPT_HASH_HANDLE hash = nullptr;
    if (BCryptCreateHash(provider, &hash, nullptr, 0, nullptr, 0, reusable_ ? BCRYPT_HASH_REUSABLE_FLAG : 0) !=
        kStatusSuccess) {
      return false;
    }
    hash_ = hash;
    if (reusable_) cachedProvider_ = provider;
  }
  auto hash = static_cast<BCRYPT_HASH_HANDLE>(hash_);
  // 64 bytes hold the longest digest, SHA-512's. The result reaches the caller's buffer only after
  // success, so a failed call leaves digest untouched.
  uint8_t out[64];
  ULONG outLength = static_cast<ULONG>(DigestLength(kind));
  bool ok = HashData(hash, data, length) && BCryptFinishHash(hash, out, outLength, 0) == kStatusSuccess;
  // Finishing a reusable hash resets it for the next message, but any other hash is spent. After a
  // failure the object may hold part of the input, so it is dropped in either mode.
  if (!ok || !reusable_) Release();
  if (!ok) return false;
  std::memcpy(digest, out, outLength);
  return true;
}

HmacObject::~HmacObject() { Release(); }

void HmacObject::Release() {
  if (mac_ != nullptr) BCryptDestroyHash(static_cast<BCRYPT_HASH_HANDLE>(mac_));
  mac_ = nullptr;
  macLength_ = 0;
}

// Starts a new MAC and drops an unfinished one, even when the new start then fails. An empty key
// is refused.
bool HmacObject::Init(DigestKind kind, const void* key, size_t keyLength) {
  Release();
  if (key == nullptr || keyLength == 0 || keyLength > 0xFFFFFFFFu) return false;
  BCRYPT_ALG_HANDLE provider = HmacProvider(kind);
  if (provider == nullptr) return false;
  BCRYPT_HASH_HANDLE mac = nullptr;
  if (BCryptCreateHash(provider, &mac, nullptr, 0, static_cast<PUCHAR>(const_cast<void*>(key)),
                       static_cast<ULONG>(keyLength), 0) != kStatusSuccess) {
    return false;
  }
  mac_ = mac;
  macLength_ = DigestLength(kind);
  return true;
}

bool HmacObject::Update(const void* data, size_t length) {
  if (mac_ == nullptr || (data == nullptr && length != 0)) return false;
  return HashData(static_cast<BCRYPT_HASH_HANDLE>(mac_), data, length);
}

// Ends the MAC on every path, success or not, so another one needs Init again. A length below the
// full MAC gives its leading bytes: 12 with SHA-256 copies the first 12 of 32.
bool HmacObject::Finish(uint8_t* out, size_t length) {
  if (mac_ == nullptr || out == nullptr || length > macLength_) {
    Release();
    return false;
  }
  uint8_t mac[64];
  // CNG wants the full MAC length here, so a shortened result is cut from the local copy
  // afterwards.
  bool ok = BCryptFinishHash(static_cast<BCRYPT_HASH_HANDLE>(mac_), mac, static_cast<ULONG>(macLength_), 0) ==
            kStatusSuccess;
  if (ok) std::memcpy(out, mac, length);
  Release();
  return ok;
}

RsaKey::~RsaKey() { Release(); }

void RsaKey::Release() {
  if (key_ != nullptr) BCryptDestroyKey(static_cast<BCRYPT_KEY_HANDLE>(key_));
  key_ = nullptr;
  imported_ = false;
  used_ = false;
  blob_.clear();
}

// Works once per object until Release; a second import returns false and keeps the first key. A
// non-empty private exponent selects the full private blob, for which the primes and CRT numbers
// are needed too.
bool RsaKey::Import(const RsaKeyNumbers& numbers) {
  if (imported_ || numbers.modulus.empty() || numbers.publicExponent.empty()) return false;
  bool withPrivate = !numbers.privateExponent.empty();
  std::vector<uint8_t> blob = BuildBlob(numbers, withPrivate);
  if (blob.empty()) return false;
  BCRYPT_KEY_HANDLE key = ImportBlob(blob, withPrivate);
  if (key == nullptr) return false;
  key_ = key;
  // Kept because Verify imports the key again from it.
  blob_ = std::move(blob);
  privateBlob_ = withPrivate;
  imported_ = true;
  return true;
}

// Takes a finished digest, not the message, and its length must match kind. The call may replace
// key_ and changes used_ without a lock, so one object serves one thread at a time.
bool RsaKey::Verify(DigestKind kind, const uint8_t* digest, size_t digestLength, const uint8_t* signature,
                    size_t signatureLength, SignaturePadding padding, size_t saltLength) {
  if (!imported_ || digest == nullptr || signature == nullptr || digestLength != DigestLength(kind) ||
      signatureLength > 0xFFFFFFFFu || saltLength > 0xFFFFFFFFu) {
    return false;
  }
  // Some CNG implementations (Wine's) keep state from a PSS check on the
  // key and then refuse PKCS#1: every check after the first gets a freshly
  // imported key.
  if (used_) {
    BCRYPT_KEY_HANDLE fresh = ImportBlob(blob_, privateBlob_);
    // The old key is destroyed only once the new one exists. If the import fails, key_ still holds
    // a valid handle and the next call tries again.
    if (fresh == nullptr) return false;
    BCryptDestroyKey(static_cast<BCRYPT_KEY_HANDLE>(key_));
    key_ = fresh;
  }
  used_ = true;
  auto key = static_cast<BCRYPT_KEY_HANDLE>(key_);
  auto hash = const_cast<PUCHAR>(digest);
  auto sig = const_cast<PUCHAR>(signature);
  NTSTATUS status;
  if (padding == SignaturePadding::kPss) {
    // PSS uses the same digest for its mask generation and needs the salt length in bytes; PKCS#1
    // needs the digest's name only.
    BCRYPT_PSS_PADDING_INFO info{AlgorithmId(kind), static_cast<ULONG>(saltLength)};
    status = BCryptVerifySignature(key, &info, hash, static_cast<ULONG>(digestLength), sig,
                                   static_cast<ULONG>(signatureLength), BCRYPT_PAD_PSS);
  } else {
    BCRYPT_PKCS1_PADDING_INFO info{AlgorithmId(kind)};
    status = BCryptVerifySignature(key, &info, hash, static_cast<ULONG>(digestLength), sig,
                                   static_cast<ULONG>(signatureLength), BCRYPT_PAD_PKCS1);
  }
  return status == kStatusSuccess;
}

// Collects the differences of all bytes instead of stopping at the first, so the time depends on
// length and not on content. A pair 0x41 and 0x43 leaves 0x02 set to the end. The volatile reads
// keep the compiler from shortening the loop, and a length of zero compares equal.
bool ConstantTimeEqual(const void* a, const void* b, size_t length) {
  const volatile uint8_t* x = static_cast<const volatile uint8_t*>(a);
  const volatile uint8_t* y = static_cast<const volatile uint8_t*>(b);
  uint8_t difference = 0;
  for (size_t i = 0; i < length; ++i) difference |= static_cast<uint8_t>(x[i] ^ y[i]);
  return difference == 0;
}

}  // namespace platform
