// Tokens made by the openssl command-line tool over header and payload
// built here, checked by VerifyJwsCompact and DecodeJwt.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "gvs/crypto_provider.h"
#include "gvs/jws.h"
#include "gvs/jwt.h"
#include "support/gvs_log_capture.h"
#include "support/gvs_token_signer.h"

namespace {

// The payload that is signed in every table row; an accepted token must give back exactly this
// text.
const char kClaims[] = R"({"payload":{"variables":[{"key":"version","value":"7"}]}})";
const char kRs256[] = R"({"alg":"RS256","typ":"JWT"})";

// How the signature is really made, kept apart from the alg written in the header. Rows can so
// pair a header with a signature that doesn't fit it, such as a PS512 header over a PS256
// signature.
enum class Signer {
  kRs256,
  kRs512,
  kPs256,
  kPs512,
  kHs256PublicKeyText,
  kHs256Secret,
  kNoSignature,
  kGarbage,
};

// What BuildToken does to the parts when joining them. kPadded is still a valid form; the shapes
// after it must be refused.
enum class Shape {
  kPlain,
  kPadded,
  kOneDot,
  kThreeDots,
  kFourDots,
  kPayloadChanged,
  kNulInHeader,
  kMacTruncated,
};

enum class KeyUse {
  kText,    // base64 DER text, key length 0
  kSecret,  // the HMAC secret bytes
  kNone,
};

// One token and the way it is checked. signer and signingKey make it; allowed, verifyKey and
// keyUse check it, so the two sides can be made to disagree in a chosen point.
struct TokenCase {
  const char* name;
  std::string header;
  Signer signer;
  const char* signingKey;  // fixture key name
  Shape shape;
  std::vector<int32_t> allowed;  // empty: through DecodeJwt
  const char* verifyKey;         // fixture key name whose public text verifies
  KeyUse keyUse;
  bool accepted;
};

const char kSecret[] = "shared-secret";

// Returns raw signature bytes, with two exceptions that return early and need no openssl: an empty
// string for no signature, and AAAA, which is base64url text already and must not be encoded
// again.
std::string Sign(const TokenCase& c, const std::string& input) {
  std::optional<std::string> s;
  switch (c.signer) {
    case Signer::kRs256: s = OpensslRsaSign(input, c.signingKey, "sha256"); break;
    case Signer::kRs512: s = OpensslRsaSign(input, c.signingKey, "sha512"); break;
    // The last argument is passed for the PS signers only and equals the digest length in bytes,
    // 32 for SHA-256 and 64 for SHA-512.
    case Signer::kPs256: s = OpensslRsaSign(input, c.signingKey, "sha256", 32); break;
    case Signer::kPs512: s = OpensslRsaSign(input, c.signingKey, "sha512", 64); break;
    // The HMAC key is the text of the RSA public key. A verifier that took its key for an HMAC
    // secret because the header says HS256 would accept this, so both rows with it expect a
    // refusal.
    case Signer::kHs256PublicKeyText: s = OpensslHmac(input, FixturePublicKeyText(c.signingKey), "sha256"); break;
    case Signer::kHs256Secret: s = OpensslHmac(input, kSecret, "sha256"); break;
    case Signer::kNoSignature: return "";
    case Signer::kGarbage: return "AAAA";
  }
  // EXPECT and not ASSERT, because ASSERT can't be used in a function that returns a value. The
  // test is marked as failed and goes on with an empty signature.
  EXPECT_TRUE(s.has_value()) << c.name << ": openssl failed";
  return s.value_or("");
}

// Encodes header and payload, signs them joined by a dot, and only then applies the shape, so the
// signature covers the undamaged text. Padding and truncation come earlier: padding changes the
// text that is signed, truncation the raw signature bytes.
std::string BuildToken(const TokenCase& c) {
  bool padded = c.shape == Shape::kPadded;
  std::string header = TestBase64Url(c.header, padded);
  std::string payload = TestBase64Url(kClaims, padded);
  std::string input = header + "." + payload;
  std::string signature = Sign(c, input);
  // Drops one raw byte before the encoding: 32 bytes of MAC become 31, each of them correct.
  if (c.shape == Shape::kMacTruncated) signature.pop_back();
  std::string encodedSignature = TestBase64Url(signature, padded);
  if (c.signer == Signer::kGarbage) encodedSignature = signature;
  switch (c.shape) {
    case Shape::kOneDot: return header + "." + payload + encodedSignature;
    case Shape::kThreeDots: return input + "." + encodedSignature + ".";
    case Shape::kFourDots: return input + "." + encodedSignature + ".AAAA.AAAA";
    case Shape::kPayloadChanged:
      return header + "." + TestBase64Url(R"({"payload":{"variables":[{"key":"version","value":"8"}]}})") + "." +
             encodedSignature;
    case Shape::kNulInHeader: {
      std::string token = input + "." + encodedSignature;
      // Index 4 lies in the header segment. std::string keeps the NUL and counts it, so
      // token.size() still covers the whole token.
      token.insert(4, 1, '\0');
      return token;
    }
    default: return input + "." + encodedSignature;
  }
}

class TokenTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(InitCryptoProvider()); }

  // Each key text is fetched once per name. A std::map doesn't move its elements on insertion, so
  // a reference returned earlier stays valid when another key is added.
  static const std::string& KeyText(const std::string& name) {
    static std::map<std::string, std::string> cache;
    auto it = cache.find(name);
    if (it == cache.end()) it = cache.emplace(name, FixturePublicKeyText(name)).first;
    return it->second;
  }
};

}  // namespace

TEST_F(TokenTest, TokenTable) {
  // Left empty: the loop takes an empty list as the sign to go through DecodeJwt.
  const std::vector<int32_t> viaDecodeJwt;
  const TokenCase cases[] = {
      {"valid RS256", kRs256, Signer::kRs256, "prod", Shape::kPlain, viaDecodeJwt, "prod", KeyUse::kText, true},
      {"valid RS256 with padded segments", kRs256, Signer::kRs256, "prod", Shape::kPadded, viaDecodeJwt, "prod",
       KeyUse::kText, true},
      {"valid RS256 verified directly", kRs256, Signer::kRs256, "prod", Shape::kPlain, {kJwsRs256}, "prod",
       KeyUse::kText, true},
      {"RS256 by a 1024-bit key", kRs256, Signer::kRs256, "rsa1024", Shape::kPlain, viaDecodeJwt, "rsa1024",
       KeyUse::kText, true},
      {"PS256 allowed", R"({"alg":"PS256"})", Signer::kPs256, "prod", Shape::kPlain, {kJwsPs256}, "prod",
       KeyUse::kText, true},
      {"PS256 refused by DecodeJwt", R"({"alg":"PS256"})", Signer::kPs256, "prod", Shape::kPlain, viaDecodeJwt,
       "prod", KeyUse::kText, false},
      {"PS512 allowed", R"({"alg":"PS512"})", Signer::kPs512, "prod", Shape::kPlain, {kJwsPs512}, "prod",
       KeyUse::kText, true},
      {"PS256 signature named PS512", R"({"alg":"PS512"})", Signer::kPs256, "prod", Shape::kPlain, {kJwsPs512},
       "prod", KeyUse::kText, false},
      {"RS512 allowed", R"({"alg":"RS512"})", Signer::kRs512, "prod", Shape::kPlain, {kJwsRs512}, "prod",
       KeyUse::kText, true},
      {"RS512 refused by DecodeJwt", R"({"alg":"RS512"})", Signer::kRs512, "prod", Shape::kPlain, viaDecodeJwt,
       "prod", KeyUse::kText, false},
      {"RS256 allowed but not named", kRs256, Signer::kRs256, "prod", Shape::kPlain, {kJwsRs512, kJwsPs256}, "prod",
       KeyUse::kText, false},
      {"HS256 keyed with the public key text", R"({"alg":"HS256"})", Signer::kHs256PublicKeyText, "prod",
       Shape::kPlain, viaDecodeJwt, "prod", KeyUse::kText, false},
      {"HS256 keyed with the public key text, HS256 allowed", R"({"alg":"HS256"})", Signer::kHs256PublicKeyText,
       "prod", Shape::kPlain, {kJwsHs256, kJwsRs256}, "prod", KeyUse::kText, false},
      {"HS256 with the shared secret", R"({"alg":"HS256"})", Signer::kHs256Secret, "prod", Shape::kPlain,
       {kJwsHs256}, "prod", KeyUse::kSecret, true},
      {"HS256 with a truncated MAC", R"({"alg":"HS256"})", Signer::kHs256Secret, "prod", Shape::kMacTruncated,
       {kJwsHs256}, "prod", KeyUse::kSecret, false},
      {"HS256 payload changed", R"({"alg":"HS256"})", Signer::kHs256Secret, "prod", Shape::kPayloadChanged,
       {kJwsHs256}, "prod", KeyUse::kSecret, false},
      {"none without signature", R"({"alg":"none"})", Signer::kNoSignature, "prod", Shape::kPlain, {kJwsNone},
       "prod", KeyUse::kNone, true},
      {"none with a signature", R"({"alg":"none"})", Signer::kRs256, "prod", Shape::kPlain, {kJwsNone}, "prod",
       KeyUse::kText, false},
      {"none refused by DecodeJwt", R"({"alg":"none"})", Signer::kNoSignature, "prod", Shape::kPlain,
       viaDecodeJwt, "prod", KeyUse::kText, false},
      {"RS256 without a key", kRs256, Signer::kRs256, "prod", Shape::kPlain, {kJwsRs256}, "prod", KeyUse::kNone,
       false},
      {"ES256 allowed", R"({"alg":"ES256"})", Signer::kGarbage, "prod", Shape::kPlain, {kJwsEs256}, "prod",
       KeyUse::kText, false},
      {"alg outside the table", R"({"alg":"Invalid"})", Signer::kRs256, "prod", Shape::kPlain, {13}, "prod",
       KeyUse::kText, false},
      {"crit header", R"({"alg":"RS256","crit":["exp"]})", Signer::kRs256, "prod", Shape::kPlain, viaDecodeJwt,
       "prod", KeyUse::kText, false},
      {"crit header with null value", R"({"alg":"RS256","crit":null})", Signer::kRs256, "prod", Shape::kPlain,
       viaDecodeJwt, "prod", KeyUse::kText, false},
      {"alg of eight characters", R"({"alg":"RS256RS2"})", Signer::kRs256, "prod", Shape::kPlain, viaDecodeJwt,
       "prod", KeyUse::kText, false},
      {"alg escaped to seven characters", R"({"alg":"\u0052S256"})", Signer::kRs256, "prod", Shape::kPlain,
       viaDecodeJwt, "prod", KeyUse::kText, true},
      {"alg not a string", R"({"alg":3})", Signer::kRs256, "prod", Shape::kPlain, viaDecodeJwt, "prod",
       KeyUse::kText, false},
      {"header not an object", R"(["RS256"])", Signer::kRs256, "prod", Shape::kPlain, viaDecodeJwt, "prod",
       KeyUse::kText, false},
      {"header not JSON", R"({"alg":"RS256")", Signer::kRs256, "prod", Shape::kPlain, viaDecodeJwt, "prod",
       KeyUse::kText, false},
      {"one dot", kRs256, Signer::kRs256, "prod", Shape::kOneDot, viaDecodeJwt, "prod", KeyUse::kText, false},
      {"three dots", kRs256, Signer::kRs256, "prod", Shape::kThreeDots, viaDecodeJwt, "prod", KeyUse::kText, false},
      {"four dots", kRs256, Signer::kRs256, "prod", Shape::kFourDots, viaDecodeJwt, "prod", KeyUse::kText, false},
      {"payload changed after signing", kRs256, Signer::kRs256, "prod", Shape::kPayloadChanged, viaDecodeJwt,
       "prod", KeyUse::kText, false},
      {"signature by another key", kRs256, Signer::kRs256, "other", Shape::kPlain, viaDecodeJwt, "prod",
       KeyUse::kText, false},
      {"signature by the dev key checked with prod", kRs256, Signer::kRs256, "dev", Shape::kPlain, viaDecodeJwt,
       "prod", KeyUse::kText, false},
      {"valid signature of a 1536-bit key", kRs256, Signer::kRs256, "rsa1536", Shape::kPlain, viaDecodeJwt,
       "rsa1536", KeyUse::kText, false},
      {"NUL inside the header segment", kRs256, Signer::kRs256, "prod", Shape::kNulInHeader, viaDecodeJwt, "prod",
       KeyUse::kText, false},
      {"garbage signature", kRs256, Signer::kGarbage, "prod", Shape::kPlain, viaDecodeJwt, "prod", KeyUse::kText,
       false},
  };
  for (const TokenCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string token = BuildToken(c);
    const std::string& keyText = KeyText(c.verifyKey);
    if (c.allowed.empty()) {
      ASSERT_EQ(c.keyUse, KeyUse::kText);
      std::optional<std::string> claims = DecodeJwt(token, keyText);
      EXPECT_EQ(claims.has_value(), c.accepted);
      if (c.accepted && claims) {
        EXPECT_EQ(*claims, kClaims);
      }
      continue;
    }
    const uint8_t* key = nullptr;
    size_t keyLength = 0;
    // keyLength stays 0 for key text, so its end must come from the terminating NUL that c_str
    // provides.
    if (c.keyUse == KeyUse::kText) key = reinterpret_cast<const uint8_t*>(keyText.c_str());
    if (c.keyUse == KeyUse::kSecret) {
      key = reinterpret_cast<const uint8_t*>(kSecret);
      // Without the closing NUL that sizeof counts: 14 - 1 = 13 bytes.
      keyLength = sizeof kSecret - 1;
    }
    char header[kJwsHeaderBufferSize];
    // Base64url text is longer than the bytes it stands for, so a buffer of the token's size has
    // room for the payload. payloadLength carries that capacity in and the true length out.
    std::vector<uint8_t> payload(token.size());
    size_t payloadLength = payload.size();
    bool ok = VerifyJwsCompact(token.data(), token.size(), header, payload.data(), &payloadLength, c.allowed.data(),
                               c.allowed.size(), key, keyLength);
    EXPECT_EQ(ok, c.accepted);
    if (ok) {
      // The header comes back as NUL-terminated text, the payload only as bytes with a length.
      EXPECT_EQ(std::string(header), c.header);
      EXPECT_EQ(std::string(payload.begin(), payload.begin() + static_cast<long>(payloadLength)), kClaims);
    }
  }
}

TEST_F(TokenTest, RefusesEmptyTokenAndEmptyAllowList) {
  const int32_t allowed[] = {kJwsNone};
  char header[kJwsHeaderBufferSize];
  std::string none = TestBase64Url(R"({"alg":"none"})") + "." + TestBase64Url("{}") + ".";
  // The same token first succeeds, so the two refusals below come from the one argument changed:
  // list length 0, then token length 0. With alg none no key is needed, and null payload pointers
  // are accepted.
  EXPECT_TRUE(VerifyJwsCompact(none.data(), none.size(), header, nullptr, nullptr, allowed, 1, nullptr, 0));
  EXPECT_FALSE(VerifyJwsCompact(none.data(), none.size(), header, nullptr, nullptr, allowed, 0, nullptr, 0));
  EXPECT_FALSE(VerifyJwsCompact(none.data(), 0, header, nullptr, nullptr, allowed, 1, nullptr, 0));
}

TEST_F(TokenTest, PayloadThatDoesNotFitFails) {
  const int32_t allowed[] = {kJwsNone};
  char header[kJwsHeaderBufferSize];
  std::string none = TestBase64Url(R"({"alg":"none"})") + "." + TestBase64Url("0123456789") + ".";
  uint8_t payload[9];
  size_t capacity = sizeof payload;
  EXPECT_FALSE(VerifyJwsCompact(none.data(), none.size(), header, payload, &capacity, allowed, 1, nullptr, 0));
}

TEST_F(TokenTest, HeaderLongerThanItsBufferFails) {
  const int32_t allowed[] = {kJwsNone};
  char header[kJwsHeaderBufferSize];
  // 19 + 500 + 2 = 521 bytes, past the 511 that the buffer holds besides its terminator.
  std::string longHeader = R"({"alg":"none","x":")" + std::string(500, 'a') + "\"}";
  std::string token = TestBase64Url(longHeader) + "." + TestBase64Url("{}") + ".";
  EXPECT_FALSE(VerifyJwsCompact(token.data(), token.size(), header, nullptr, nullptr, allowed, 1, nullptr, 0));
}

TEST_F(TokenTest, HeaderAndPayloadBufferEdges) {
  const int32_t allowed[] = {kJwsNone};
  // A header of `length` bytes holding "alg" "none".
  auto headerOf = [](size_t length) {
    std::string text = R"({"alg":"none","x":")";
    // The fixed parts take 19 and 2 bytes, so length 100 gets 79 fillers. A length below 21 would
    // wrap around in the unsigned subtraction.
    return text + std::string(length - text.size() - 2, 'a') + "\"}";
  };
  // Each limit is tested from both sides: 511 header bytes plus the terminator fill 512, and ten
  // payload bytes fit a capacity of 10 but not of 9.
  struct Row {
    const char* name;
    size_t headerLength;
    size_t payloadLength;
    size_t capacity;
    bool accepted;
  } rows[] = {
      {"header of 511 bytes fills the buffer", 511, 10, 10, true},
      {"header of 512 bytes leaves no room for the terminator", 512, 10, 10, false},
      {"payload exactly as long as the capacity", 100, 10, 10, true},
      {"payload one byte over the capacity", 100, 10, 9, false},
      {"empty payload", 100, 0, 10, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string header = headerOf(row.headerLength);
    std::string claims(row.payloadLength, 'p');
    std::string token = TestBase64Url(header) + "." + TestBase64Url(claims) + ".";
    char headerBuffer[kJwsHeaderBufferSize];
    std::vector<uint8_t> payload(row.capacity);
    size_t capacity = row.capacity;
    bool ok = VerifyJwsCompact(token.data(), token.size(), headerBuffer, payload.data(), &capacity, allowed, 1,
                               nullptr, 0);
    EXPECT_EQ(ok, row.accepted);
    if (ok) {
      EXPECT_EQ(std::string(headerBuffer), header);
      // On success the capacity has been replaced by the true length, 0 for the empty payload
      // though 10 went in.
      EXPECT_EQ(capacity, row.payloadLength);
      EXPECT_EQ(std::string(payload.begin(), payload.begin() + static_cast<long>(capacity)), claims);
    }
  }
}

TEST_F(TokenTest, DecodeJwtStopsAtNulAndLogsOnlyForEmptyToken) {
  // The explicit length 12 keeps the NUL and the tail: 7 bytes of JSON, 1 NUL, 4 letters. All
  // twelve are signed, yet DecodeJwt returns only the first 7.
  std::string token = MakeRs256Token(kRs256, std::string("{\"a\":1}\0tail", 12), "prod");
  GvsLogCapture log;
  EXPECT_EQ(DecodeJwt(token, KeyText("prod")), "{\"a\":1}");
  // One character more spoils the signature segment; this refusal logs nothing, so the single line
  // expected at the end belongs to the empty token.
  EXPECT_EQ(DecodeJwt(token + "x", KeyText("prod")), std::nullopt);
  EXPECT_EQ(DecodeJwt("", KeyText("prod")), std::nullopt);
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"ERROR JWT: JWT token is empty"});
}
