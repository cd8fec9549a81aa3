/*
 * Imports RSA public keys from DER and base64 and checks which signatures they accept. The suite
 * sets up the crypto provider once, before its first test. Each test then takes key material and
 * signatures from the fixture helpers, imports the key into a fresh object and compares what
 * Verify returns with the expected answer. Refusals are plain false returns, from the import as
 * well as from Verify.
 */
#include <gtest/gtest.h>

#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "gvs/crypto_provider.h"
#include "gvs/rsa_key.h"
#include "support/gvs_token_signer.h"
#include "support/host_command.h"
#include "support/temp_dir.h"

namespace {

// The fixture key in the DER form openssl writes with `args`.
std::string KeyDer(const std::string& name, std::vector<std::string> args) {
  TempDir dir;
  std::vector<std::string> argv = {"/usr/bin/openssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  // The caller's words go first because openssl expects its subcommand there: {"pkey", "-pubout"}
  // becomes "openssl pkey -pubout -in ... -outform DER -out ...".
  argv.insert(argv.end(), {"-in", FixtureKeyPath(name), "-outform", "DER", "-out", dir.File("key.der")});
  ProcessResult result = RunHostCommand(argv, dir.path());
  // EXPECT rather than ASSERT, since ASSERT needs a function returning void. After a failed run
  // the function still goes on to the read.
  EXPECT_EQ(result.exitCode, 0) << result.output;
  return ReadFileBytes(dir.File("key.der"));
}

class RsaKeyTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(InitCryptoProvider()); }
};

// Borrows the string's storage, so the string must outlive the pointer and stay unmodified.
// Callers pass the length separately because DER and signatures can contain zero bytes.
const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

}  // namespace

TEST_F(RsaKeyTest, ImportFormsAndVerify) {
  const std::string message = "message to sign";
  const std::string signature = OpensslRsaSign(message, "prod", "sha256").value_or("");
  // All three encodings hold the same key, so one signature has to verify under each. The last row
  // hands a private key file to the public key import, which must accept it too.
  struct Row {
    const char* name;
    std::vector<std::string> args;
  } rows[] = {
      {"SubjectPublicKeyInfo", {"pkey", "-pubout"}},
      {"PKCS#1 public", {"rsa", "-RSAPublicKey_out"}},
      {"PKCS#1 private", {"rsa", "-traditional"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string der = KeyDer("prod", row.args);
    RsaPublicKey key;
    ASSERT_TRUE(key.ImportDer(Bytes(der), der.size()));
    // The size is in bytes: 256 is a 2048-bit modulus.
    EXPECT_EQ(key.size(), 256u);
    EXPECT_TRUE(key.Verify(Bytes(signature), signature.size(), message.data(), message.size(), kHashSha256,
                           RsaPadding::kPkcs1, 0));
    EXPECT_FALSE(key.Verify(Bytes(signature), signature.size(), "other", 5, kHashSha256, RsaPadding::kPkcs1, 0));
    // A key object takes one import only. Even the bytes it has just accepted are refused the
    // second time, which is why each row declares its own key.
    EXPECT_FALSE(key.ImportDer(Bytes(der), der.size())) << "second import into the same key";
  }
}

TEST_F(RsaKeyTest, VerifyRefusals) {
  const std::string message = "message";
  // The salt is 48 bytes, the length of a SHA-384 digest.
  const std::string pss = OpensslRsaSign(message, "prod", "sha384", 48).value_or("");
  const std::string text = FixturePublicKeyText("prod");
  RsaPublicKey key;
  ASSERT_TRUE(key.ImportBase64(text.data(), text.size()));
  // The control: this signature does verify with the right parameters, so the refusals below come
  // from what each row changes.
  EXPECT_TRUE(key.Verify(Bytes(pss), pss.size(), message.data(), message.size(), kHashSha384, RsaPadding::kPss, 48));
  struct Row {
    const char* name;
    HashAlgorithm digest;
    RsaPadding padding;
    size_t salt;
    // Kept apart from the signature so that the last row can pass one byte less than the full
    // length.
    size_t length;
  } rows[] = {
      {"wrong salt", kHashSha384, RsaPadding::kPss, 32, pss.size()},
      {"wrong padding", kHashSha384, RsaPadding::kPkcs1, 0, pss.size()},
      {"wrong digest", kHashSha512, RsaPadding::kPss, 48, pss.size()},
      {"tiger", kHashTiger, RsaPadding::kPss, 24, pss.size()},
      {"md5", kHashMd5, RsaPadding::kPkcs1, 0, pss.size()},
      {"short signature", kHashSha384, RsaPadding::kPss, 48, pss.size() - 1},
  };
  for (const Row& row : rows) {
    EXPECT_FALSE(key.Verify(Bytes(pss), row.length, message.data(), message.size(), row.digest, row.padding,
                            row.salt))
        << row.name;
  }
  // Never imported, so Verify has no key to work with and must return false.
  RsaPublicKey empty;
  EXPECT_FALSE(empty.Verify(Bytes(pss), pss.size(), message.data(), message.size(), kHashSha384, RsaPadding::kPss,
                            48));
}

// Each case uses a new object. With a shared one, the rule of one import per key could hide the
// reason for a refusal.
TEST_F(RsaKeyTest, ImportRefusals) {
  std::string der = KeyDer("prod", {"pkey", "-pubout"});
  // The outer DER header still announces the full length, so the content ends 10 bytes early.
  std::string truncated = der.substr(0, der.size() - 10);
  RsaPublicKey a;
  EXPECT_FALSE(a.ImportDer(Bytes(truncated), truncated.size()));
  RsaPublicKey b;
  // The space and the exclamation mark are outside the base64 alphabet; 11 is the length of the
  // text.
  EXPECT_FALSE(b.ImportBase64("not base64!", 11));
  // Decodes to one byte more than kMaxRsaDerLength, the smallest size above the limit.
  std::string tooLong = TestBase64(std::string(kMaxRsaDerLength + 1, '\x30'));
  RsaPublicKey c;
  EXPECT_FALSE(c.ImportBase64(tooLong.data(), tooLong.size()));
  RsaPublicKey d;
  EXPECT_FALSE(d.ImportDer(nullptr, 0));
}

// The size is judged by Verify, not by the import. The 1536-bit key loads and reports 192 bytes
// (1536 / 8), yet its own matching signature is refused, while 128 and 256 bytes pass.
TEST_F(RsaKeyTest, KeySizeOutsideTheTableIsRefused) {
  const std::string message = "message";
  struct Row {
    const char* key;
    size_t bytes;
    bool accepted;
  } rows[] = {{"rsa1024", 128, true}, {"rsa1536", 192, false}, {"other", 256, true}};
  for (const Row& row : rows) {
    std::string signature = OpensslRsaSign(message, row.key, "sha256").value_or("");
    std::string text = FixturePublicKeyText(row.key);
    RsaPublicKey key;
    ASSERT_TRUE(key.ImportBase64(text.data(), text.size())) << row.key;
    EXPECT_EQ(key.size(), row.bytes);
    EXPECT_EQ(key.Verify(Bytes(signature), signature.size(), message.data(), message.size(), kHashSha256,
                         RsaPadding::kPkcs1, 0),
              row.accepted)
        << row.key;
  }
}

// One key checks signature after signature, whatever padding came before
// (some CNG implementations keep state from a PSS check on the key).
TEST_F(RsaKeyTest, OneKeyChecksSignaturesInAnyOrder) {
  const std::string message = "message";
  const std::string pkcs1 = OpensslRsaSign(message, "prod", "sha256").value_or("");
  const std::string pss = OpensslRsaSign(message, "prod", "sha512", 64).value_or("");
  // Step 2 fails on purpose with the wrong salt; step 3 repeats the signature with the right one
  // and must succeed. The other steps switch from PSS to PKCS#1 and run PKCS#1 twice in a row.
  struct Step {
    const std::string* signature;
    HashAlgorithm digest;
    RsaPadding padding;
    size_t salt;
    bool accepted;
  } steps[] = {
      {&pss, kHashSha512, RsaPadding::kPss, 64, true},
      {&pkcs1, kHashSha256, RsaPadding::kPkcs1, 0, true},
      {&pss, kHashSha512, RsaPadding::kPss, 32, false},
      {&pss, kHashSha512, RsaPadding::kPss, 64, true},
      {&pkcs1, kHashSha256, RsaPadding::kPkcs1, 0, true},
      {&pkcs1, kHashSha256, RsaPadding::kPkcs1, 0, true},
  };
  const std::string text = FixturePublicKeyText("prod");
  // Declared outside the loop because the steps must share one key for leftover state to show.
  RsaPublicKey key;
  ASSERT_TRUE(key.ImportBase64(text.data(), text.size()));
  for (size_t i = 0; i < std::size(steps); ++i) {
    const Step& step = steps[i];
    EXPECT_EQ(key.Verify(Bytes(*step.signature), step.signature->size(), message.data(), message.size(), step.digest,
                         step.padding, step.salt),
              step.accepted)
        << "step " << i;
  }
}

TEST_F(RsaKeyTest, PssWithSha1) {
  // Windows verifies through CNG, and Wine's CNG fails every PSS
  // verification with SHA-1 (0xC0000002): there the signature must be
  // refused, never taken on trust.
  const bool verifierHasPssSha1 = !RunningUnderWine();
  const std::string message = "message";
  const std::string pss = OpensslRsaSign(message, "prod", "sha1", 20).value_or("");
  const std::string text = FixturePublicKeyText("prod");
  RsaPublicKey key;
  ASSERT_TRUE(key.ImportBase64(text.data(), text.size()));
  // The signature was made with a 20-byte salt, so acceptance also depends on HashPssSaltLength
  // giving 20 for SHA-1.
  EXPECT_EQ(key.Verify(Bytes(pss), pss.size(), message.data(), message.size(), kHashSha1, RsaPadding::kPss,
                       HashPssSaltLength(kHashSha1)),
            verifierHasPssSha1);
  // A different message is refused on either platform, whether or not the verifier supports this
  // combination.
  EXPECT_FALSE(key.Verify(Bytes(pss), pss.size(), "other", 5, kHashSha1, RsaPadding::kPss, 20));
}
