// Verification of JSON Web Signatures in compact form.
#pragma once

#include <cstddef>
#include <cstdint>

// Indices into the algorithm table; callers pass them in allow-lists.
enum JwsAlgorithm : int32_t {
  kJwsHs256 = 0,
  kJwsHs384 = 1,
  kJwsHs512 = 2,
  kJwsRs256 = 3,
  kJwsRs384 = 4,
  kJwsRs512 = 5,
  kJwsEs256 = 6,
  kJwsEs384 = 7,
  kJwsEs512 = 8,
  kJwsPs256 = 9,
  kJwsPs384 = 10,
  kJwsPs512 = 11,
  kJwsNone = 12,
};

inline constexpr size_t kJwsHeaderBufferSize = 512;

// "HS256" ... "none"; "Invalid" for an index outside the table.
const char* JwsAlgorithmName(int32_t index);

// True when `token` is well formed, its header's "alg" is one of `allowed`,
// it carries no "crit" member, and its signature verifies with `key`.
//
// `header` (kJwsHeaderBufferSize bytes) receives the decoded, terminated
// header. When `payload` and a non-zero `*payloadCapacity` are given, the
// payload is decoded into it and `*payloadCapacity` becomes its length.
// `keyLength` 0 means `key` is NUL-terminated base64 DER text (RSA only);
// otherwise `key` is DER for RS/PS and the secret for HS. ES is never
// accepted, "none" only with an empty signature segment. Requires
// InitCryptoProvider.
bool VerifyJwsCompact(const char* token, size_t tokenLength, char* header, uint8_t* payload,
                      size_t* payloadCapacity, const int32_t* allowed, size_t allowedCount, const uint8_t* key,
                      size_t keyLength);
