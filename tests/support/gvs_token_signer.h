// An independent token signer for tests: header and payload are encoded
// here and signed by the openssl command-line tool of the host (under Wine
// too, through support/host_command.h), never by the program's own code.
#pragma once

#include <optional>
#include <string>

// Path of a key below tests/fixtures/keys ("prod", "other", "rsa1536", ...).
std::string FixtureKeyPath(const std::string& name);
// The base64 DER text of the fixture key's public half (from openssl).
std::string FixturePublicKeyText(const std::string& name);

std::string TestBase64Url(const std::string& bytes, bool padded = false);
// Standard alphabet, padded.
std::string TestBase64(const std::string& bytes);

// RSA signature by `openssl dgst`: digest "sha256", "sha384" or "sha512";
// `pssSalt` > 0 selects PSS with that salt length.
std::optional<std::string> OpensslRsaSign(const std::string& input, const std::string& keyName,
                                          const std::string& digest, int pssSalt = 0);
std::optional<std::string> OpensslDigest(const std::string& input, const std::string& digest);
std::optional<std::string> OpensslHmac(const std::string& input, const std::string& secret,
                                       const std::string& digest);

// header "." payload "." signature, all base64url, signed with RS256 by the
// fixture key.
std::string MakeRs256Token(const std::string& headerJson, const std::string& payloadJson,
                           const std::string& keyName);
