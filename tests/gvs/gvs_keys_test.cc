/*
 * Checks which public key a GVS URL selects and how a key is held against its pin, the base64
 * SHA-256 of its text. SelectGvsPublicKey gets URLs with and without a key word, and
 * CheckGvsPublicKey gets one key with pins of different shapes. A refusal shows as nullopt
 * together with fixed log lines, a success as a key and an empty log.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "gvs/crypto_provider.h"
#include "gvs/gvs_keys.h"
#include "support/gvs_log_capture.h"
#include "support/gvs_token_signer.h"

namespace {

const char kNullRow[] = "ERROR JWT: Public RSA key or expected SHA256 is nullptr. Cannot continue.";
const char kInvalid[] = "ERROR JWT: Public key for GVS is not valid. Cannot continue.";

// The base64 SHA-256 of the key text, computed by openssl.
std::string PinOf(const std::string& text) { return TestBase64(OpensslDigest(text, "sha256").value_or("")); }

class GvsKeysTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(InitCryptoProvider()); }
};

}  // namespace

TEST_F(GvsKeysTest, SelectionByUrlWord) {
  // The order is prod, then dev, then cert, wherever the words stand in the URL: dev-gvs with
  // /prod/ selects prod, and cert.dev selects dev. Upper-case PROD doesn't count.
  struct Row {
    const char* url;
    const char* key;  // fixture whose public half is expected, null for none
  } rows[] = {
      {"https://gvs.prod.example/vars/", "prod"},
      {"https://gvs.dev.example/vars/", "dev"},
      {"https://gvs.cert.example/vars/", "cert"},
      {"https://dev-gvs.example/prod/", "prod"},
      {"https://cert.dev.example/", "dev"},
      {"https://cert.example/prod/", "prod"},
      {"https://gvs.PROD.example/", nullptr},
      {"https://gvs.example/live/", nullptr},
      {"", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    GvsLogCapture log;
    std::optional<std::string> key = SelectGvsPublicKey(row.url);
    if (row.key == nullptr) {
      EXPECT_EQ(key, std::nullopt);
      EXPECT_EQ(log.Lines(), (std::vector<std::string>{kNullRow, kInvalid}));
    } else {
      // The built-in key is the public half of the fixture key.
      EXPECT_EQ(key, FixturePublicKeyText(row.key));
      EXPECT_TRUE(log.Lines().empty());
    }
  }
}

TEST_F(GvsKeysTest, PinCheck) {
  const std::string prod = FixturePublicKeyText("prod");
  const std::string dev = FixturePublicKeyText("dev");
  const std::string digest = OpensslDigest(prod, "sha256").value_or("");
  // Proves that openssl delivered a digest; the 31-byte and 33-byte pins are cut from or added to
  // these 32 bytes.
  ASSERT_EQ(digest.size(), 32u);
  // A 31-byte pin fails only as a mismatch, with one line; 33 bytes or text that isn't base64 fail
  // in the decoding already, which adds a line before the refusal.
  struct Row {
    const char* name;
    std::string pin;
    std::vector<std::string> lines;
  } rows[] = {
      {"matching pin", PinOf(prod), {}},
      {"pin of another key", PinOf(dev), {kInvalid}},
      {"pin of 31 bytes", TestBase64(digest.substr(0, 31)), {kInvalid}},
      {"pin of 33 bytes", TestBase64(digest + "x"),
       {"ERROR JWT: Failed to b64decode the expected SHA256 of the public key.", kInvalid}},
      {"pin not base64", "not*base64", {"ERROR JWT: Failed to b64decode the expected SHA256 of the public key.",
                                        kInvalid}},
      {"pin over the decoded DER", TestBase64(OpensslDigest("x", "sha256").value_or("")), {kInvalid}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    GvsLogCapture log;
    std::optional<std::string> key = CheckGvsPublicKey(prod.c_str(), row.pin.c_str());
    // An empty line list doubles as the mark of an accepted key.
    EXPECT_EQ(key.has_value(), row.lines.empty());
    EXPECT_EQ(log.Lines(), row.lines);
  }
  // A null pin can't be a row, since std::string can't hold one.
  GvsLogCapture log;
  EXPECT_EQ(CheckGvsPublicKey(prod.c_str(), nullptr), std::nullopt);
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{kNullRow, kInvalid}));
}
