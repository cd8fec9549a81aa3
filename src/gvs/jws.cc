/*
 * Checks a compact token in stages: split it at the dots, decode and read the header, optionally
 * decode the payload, then verify the signature over the encoded text. The algorithm comes from
 * the header but must be on the caller's allow-list, and VerifySignature maps it to an HMAC or RSA
 * check. Segments carries views of the token between the stages, so the token must stay alive and
 * unchanged throughout. Any failing stage returns false without saying which one failed.
 */
#include "gvs/jws.h"

#include <rapidjson/document.h>

#include <cstring>
#include <string_view>

#include "gvs/base64.h"
#include "gvs/hash.h"
#include "gvs/rsa_key.h"
#include "platform/system_crypto.h"

namespace {

// The order must match the JwsAlgorithm values, which index this table.
constexpr const char* kAlgorithmNames[] = {"HS256", "HS384", "HS512", "RS256", "RS384", "RS512", "ES256",
                                           "ES384", "ES512", "PS256", "PS384", "PS512", "none"};
constexpr size_t kAlgorithmCount = sizeof kAlgorithmNames / sizeof kAlgorithmNames[0];
constexpr size_t kMaxAlgLength = 7;
// Room for the signature of a 4096-bit RSA key; a longer one fails to decode.
constexpr size_t kSignatureBufferSize = 512;

struct Segments {
  std::string_view header;
  std::string_view payload;
  std::string_view signature;
  std::string_view signingInput;
};

// Requires exactly two dots. For "aa.bb.cc" the dots are at 2 and 5, giving "aa", "bb", "cc" and
// the signing input "aa.bb". "aa.bb." is also accepted, with an empty signature, as the "none"
// algorithm needs.
bool SplitToken(std::string_view token, Segments* out) {
  size_t firstDot = token.find('.');
  if (firstDot == std::string_view::npos || firstDot + 1 >= token.size()) return false;
  size_t secondDot = token.find('.', firstDot + 1);
  if (secondDot == std::string_view::npos) return false;
  if (token.find('.', secondDot + 1) != std::string_view::npos) return false;
  if (token.substr(0, secondDot).find('\0') != std::string_view::npos) return false;
  out->header = token.substr(0, firstDot);
  out->payload = token.substr(firstDot + 1, secondDot - firstDot - 1);
  out->signature = token.substr(secondDot + 1);
  out->signingInput = token.substr(0, secondDot);
  return true;
}

// The algorithm index of the header's "alg", or -1. Sets `*hasCrit`.
int32_t ReadHeader(const char* header, size_t length, const int32_t* allowed, size_t allowedCount,
                   bool* hasCrit) {
  rapidjson::Document document;
  // The header is read before the signature is checked, so the iterative parser keeps deep nesting
  // off the call stack.
  document.Parse<rapidjson::kParseIterativeFlag>(header, length);
  if (document.HasParseError() || !document.IsObject()) return -1;
  auto alg = document.FindMember("alg");
  if (alg == document.MemberEnd() || !alg->value.IsString() || alg->value.GetStringLength() > kMaxAlgLength) {
    return -1;
  }
  std::string_view name(alg->value.GetString(), alg->value.GetStringLength());
  int32_t matched = -1;
  // Only names from the allow-list are compared, so a valid algorithm the caller did not list
  // yields -1, just like an unknown one.
  for (size_t i = 0; i < allowedCount; ++i) {
    if (name == JwsAlgorithmName(allowed[i])) {
      matched = allowed[i];
      break;
    }
  }
  *hasCrit = document.HasMember("crit");
  return matched;
}

struct RsaRow {
  HashAlgorithm digest;
  RsaPadding padding;
};

bool VerifyRsa(const Segments& segments, RsaRow row, const uint8_t* key, size_t keyLength) {
  uint8_t signature[kSignatureBufferSize];
  size_t signatureLength = sizeof signature;
  if (!Base64UrlDecode(segments.signature.data(), segments.signature.size(), signature, &signatureLength)) {
    return false;
  }
  RsaPublicKey rsa;
  // Length 0 selects the text form, whose length is then found with strlen; the key must be
  // NUL-terminated in that case.
  bool imported = keyLength == 0
                      ? rsa.ImportBase64(reinterpret_cast<const char*>(key), std::strlen(reinterpret_cast<const char*>(key)))
                      : rsa.ImportDer(key, keyLength);
  if (!imported) return false;
  return rsa.Verify(signature, signatureLength, segments.signingInput.data(), segments.signingInput.size(),
                    row.digest, row.padding, HashPssSaltLength(row.digest));
}

bool VerifyHmac(const Segments& segments, HashAlgorithm digest, const uint8_t* key, size_t keyLength) {
  // Key length 0 marks base64 RSA key text, never an HMAC secret.
  if (keyLength == 0) return false;
  size_t macLength = HashDigestLength(digest);
  uint8_t computed[kMaxDigestLength];
  Hmac mac;
  if (!mac.Init(digest, key, keyLength) ||
      !mac.Update(segments.signingInput.data(), segments.signingInput.size()) ||
      !mac.Finish(computed, macLength)) {
    return false;
  }
  uint8_t received[kSignatureBufferSize];
  size_t receivedLength = sizeof received;
  // The decoded signature must be exactly as long as the MAC, for instance 32 bytes for HS256, so
  // a shortened MAC is refused.
  if (!Base64UrlDecode(segments.signature.data(), segments.signature.size(), received, &receivedLength) ||
      receivedLength != macLength) {
    return false;
  }
  return platform::ConstantTimeEqual(computed, received, macLength);
}

bool VerifySignature(int32_t algorithm, const Segments& segments, const uint8_t* key, size_t keyLength) {
  // Tested before the null-key check because this algorithm uses no key.
  if (algorithm == kJwsNone) return segments.signature.empty();
  if (key == nullptr) return false;
  switch (algorithm) {
    case kJwsHs256: return VerifyHmac(segments, kHashSha256, key, keyLength);
    case kJwsHs384: return VerifyHmac(segments, kHashSha384, key, keyLength);
    case kJwsHs512: return VerifyHmac(segments, kHashSha512, key, keyLength);
    case kJwsRs256: return VerifyRsa(segments, {kHashSha256, RsaPadding::kPkcs1}, key, keyLength);
    case kJwsRs384: return VerifyRsa(segments, {kHashSha384, RsaPadding::kPkcs1}, key, keyLength);
    case kJwsRs512: return VerifyRsa(segments, {kHashSha512, RsaPadding::kPkcs1}, key, keyLength);
    case kJwsPs256: return VerifyRsa(segments, {kHashSha256, RsaPadding::kPss}, key, keyLength);
    case kJwsPs384: return VerifyRsa(segments, {kHashSha384, RsaPadding::kPss}, key, keyLength);
    case kJwsPs512: return VerifyRsa(segments, {kHashSha512, RsaPadding::kPss}, key, keyLength);
    default: return false;  // ES and anything outside the table
  }
}

}  // namespace

const char* JwsAlgorithmName(int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= kAlgorithmCount) return "Invalid";
  return kAlgorithmNames[index];
}

bool VerifyJwsCompact(const char* token, size_t tokenLength, char* header, uint8_t* payload,
                      size_t* payloadCapacity, const int32_t* allowed, size_t allowedCount, const uint8_t* key,
                      size_t keyLength) {
  if (token == nullptr || tokenLength == 0 || header == nullptr || allowed == nullptr || allowedCount == 0) {
    return false;
  }
  Segments segments;
  if (!SplitToken(std::string_view(token, tokenLength), &segments)) return false;

  // One byte is held back for the terminator, so a header may decode to at most 511 bytes.
  size_t headerLength = kJwsHeaderBufferSize - 1;
  if (!Base64UrlDecode(segments.header.data(), segments.header.size(), reinterpret_cast<uint8_t*>(header),
                       &headerLength)) {
    return false;
  }
  header[headerLength] = '\0';
  bool hasCrit = false;
  int32_t algorithm = ReadHeader(header, headerLength, allowed, allowedCount, &hasCrit);
  // Any "crit" member causes refusal, whatever it lists, because no critical extension is
  // implemented here.
  if (algorithm < 0 || hasCrit) return false;

  // The payload is written before the signature is verified, so callers must ignore both output
  // buffers when the result is false. Skipping this step does not weaken the check, which covers
  // the encoded payload.
  if (payload != nullptr && payloadCapacity != nullptr && *payloadCapacity != 0) {
    if (!Base64UrlDecode(segments.payload.data(), segments.payload.size(), payload, payloadCapacity)) {
      return false;
    }
  }
  return VerifySignature(algorithm, segments, key, keyLength);
}
