/*
 * Verifies a token through VerifyJwsCompact and returns its payload as text, cut at the first NUL.
 */
#include "gvs/jwt.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "gvs/jws.h"
#include "log/log.h"

std::optional<std::string> DecodeJwt(const std::string& token, const std::string& keyBase64) {
  if (token.empty()) {
    Log(LOG_ERROR, LOG_JWT, "JWT token is empty");
    return std::nullopt;
  }
  // Base64url turns four characters into at most three bytes, so the token's length is always
  // enough room. It is also non-zero here, which makes VerifyJwsCompact decode the payload.
  std::vector<uint8_t> payload(token.size());
  size_t payloadLength = payload.size();
  char header[kJwsHeaderBufferSize];
  const int32_t allowed[] = {kJwsRs256};
  // Key length 0 announces base64 text, which c_str() terminates as required.
  if (!VerifyJwsCompact(token.data(), token.size(), header, payload.data(), &payloadLength, allowed, 1,
                        reinterpret_cast<const uint8_t*>(keyBase64.c_str()), 0)) {
    return std::nullopt;
  }
  size_t end = std::min(payloadLength, token.size() - 1);
  const char* text = reinterpret_cast<const char*>(payload.data());
  const void* nul = std::memchr(text, '\0', end);
  if (nul != nullptr) end = static_cast<size_t>(static_cast<const char*>(nul) - text);
  return std::string(text, end);
}
