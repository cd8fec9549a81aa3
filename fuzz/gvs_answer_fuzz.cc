// A whole game-variables answer as the service could send it: the outer
// GvsResult, its token's header (with "none" allowed, so that the fuzzer
// reaches the claims without a signature) and the GameVariables claims.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "gvs/crypto_provider.h"
#include "gvs/gvs_requests.h"
#include "gvs/jws.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool initialized = InitCryptoProvider();
  (void)initialized;
  std::optional<GvsResult> result = ParseGvsResult(std::string(reinterpret_cast<const char*>(data), size));
  if (!result) return 0;
  if (result->size != result->token.size()) __builtin_trap();
  if (result->token.empty()) return 0;

  static const int32_t kAllowed[] = {kJwsNone};
  char header[kJwsHeaderBufferSize];
  std::vector<uint8_t> payload(result->token.size());
  size_t capacity = payload.size();
  if (!VerifyJwsCompact(result->token.data(), result->token.size(), header, payload.data(), &capacity, kAllowed, 1,
                        nullptr, 0)) {
    return 0;
  }
  if (capacity > payload.size()) __builtin_trap();
  // As DecodeJwt hands it on: up to the first NUL.
  std::string claims(reinterpret_cast<const char*>(payload.data()), capacity);
  ParseGameVariables(claims.substr(0, claims.find('\0')));
  return 0;
}
