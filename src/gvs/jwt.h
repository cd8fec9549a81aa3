// Decoding of the game-variables service's RS256 token.
#pragma once

#include <optional>
#include <string>

// The claims text of `token` when it verifies as RS256 with `keyBase64`
// (base64 DER text); nothing otherwise. Logs "JWT token is empty" for an
// empty token and nothing else.
std::optional<std::string> DecodeJwt(const std::string& token, const std::string& keyBase64);
