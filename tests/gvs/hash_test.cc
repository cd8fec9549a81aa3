/*
 * Checks digests and HMACs against known answers, and the refusal of arguments that don't fit.
 * HashHex and HmacHex turn a call into one string, either hex or a word for the failure, so that a
 * table row needs a single comparison. The fixture calls InitCryptoProvider before each test, and
 * one test repeats that call from eight threads. The last test goes below this layer: it opens the
 * platform providers in both modes and runs one hash object through several digests.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "gvs/crypto_provider.h"
#include "gvs/hash.h"
#include "gvs/hex.h"
#include "platform/system_crypto.h"

namespace {

std::string HashHex(HashAlgorithm algorithm, const std::string& data) {
  uint8_t out[kMaxDigestLength];
  // Going in, the room in out; after success, the digest length, which HexEncode needs because out
  // may be longer than the digest.
  size_t length = sizeof out;
  if (!ComputeHash(algorithm, data.data(), data.size(), out, &length)) return "failed";
  return HexEncode(out, length);
}

// length is the MAC length asked of Finish and may be shorter than the digest, as in the truncated
// row. The steps must run in the order Init, Update, Finish.
std::string HmacHex(HashAlgorithm algorithm, const std::string& key, const std::string& data, size_t length) {
  Hmac mac;
  uint8_t out[kMaxDigestLength];
  if (!mac.Init(algorithm, key.data(), key.size())) return "init failed";
  if (!mac.Update(data.data(), data.size())) return "update failed";
  if (!mac.Finish(out, length)) return "finish failed";
  return HexEncode(out, length);
}

class CryptoTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(InitCryptoProvider()); }
};

}  // namespace

TEST_F(CryptoTest, InitAgainFromSeveralThreadsGivesTheSameResult) {
  // Plain ints, because neighbouring vector<bool> elements can share a word and could not be
  // written by several threads at once. A thread that never stored its result leaves -1.
  std::vector<int> results(8, -1);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < results.size(); ++i) {
    threads.emplace_back([&results, i] { results[i] = InitCryptoProvider() ? 1 : 0; });
  }
  for (std::thread& t : threads) t.join();
  for (int r : results) EXPECT_EQ(r, 1);
  // Tiger still resolves to the one registered descriptor.
  EXPECT_EQ(HashHex(kHashTiger, "abc"), "2aab1484e8c158f2bfb8c5ff41b57a525129131c957b5f93");
}

TEST_F(CryptoTest, DigestKnownAnswers) {
  const std::string million(1000000, 'a');
  struct Row {
    HashAlgorithm algorithm;
    std::string data;
    const char* digest;
  } rows[] = {
      {kHashSha256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {kHashSha256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {kHashSha256, million, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {kHashSha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {kHashMd5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
      {kHashSha384, "abc",
       "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
      {kHashSha512, "abc",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd"
       "454d4423643ce80e2a9ac94fa54ca49f"},
      {kHashTiger, "", "3293ac630c13f0245f92bbb1766e16167a4e58492dde73f3"},
      {kHashTiger, "abc", "2aab1484e8c158f2bfb8c5ff41b57a525129131c957b5f93"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(HashHex(row.algorithm, row.data), row.digest) << "algorithm " << row.algorithm;
  }
}

TEST_F(CryptoTest, ShortOutputFailsWithoutTouchingIt) {
  // Three rows stay one byte under their digest: 31 of 32, 23 of 24, 63 of 64.
  struct Row {
    HashAlgorithm algorithm;
    size_t capacity;
  } rows[] = {{kHashSha256, 31}, {kHashTiger, 23}, {kHashSha512, 63}, {kHashMd5, 0}};
  for (const Row& row : rows) {
    uint8_t out[kMaxDigestLength];
    // A known pattern shows up a write to any byte; length must also keep its value after a
    // failure.
    std::memset(out, 0x5a, sizeof out);
    size_t length = row.capacity;
    EXPECT_FALSE(ComputeHash(row.algorithm, "abc", 3, out, &length)) << row.algorithm;
    EXPECT_EQ(length, row.capacity);
    for (uint8_t b : out) ASSERT_EQ(b, 0x5a);
  }
}

TEST_F(CryptoTest, NullArgumentsAndUnknownAlgorithmFail) {
  uint8_t out[kMaxDigestLength];
  size_t length = sizeof out;
  // A null data pointer is refused even with length 0, unlike empty data behind a valid pointer.
  EXPECT_FALSE(ComputeHash(kHashSha256, nullptr, 0, out, &length));
  EXPECT_FALSE(ComputeHash(kHashSha256, "a", 1, nullptr, &length));
  EXPECT_FALSE(ComputeHash(static_cast<HashAlgorithm>(6), "a", 1, out, &length));
}

TEST_F(CryptoTest, HmacKnownAnswers) {
  const std::string key20(20, '\x0b');
  // Longer than the 64-byte block of SHA-256, so HMAC has to hash the key first.
  const std::string key131(131, '\xaa');
  const std::string longData = "Test Using Larger Than Block-Size Key - Hash Key First";
  struct Row {
    const char* name;
    HashAlgorithm algorithm;
    std::string key;
    std::string data;
    // Bytes asked of Finish: 16 in the truncated row gives the first half of the 32-byte MAC.
    size_t length;
    const char* mac;
  } rows[] = {
      {"4231 case 1 sha256", kHashSha256, key20, "Hi There", 32,
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"4231 case 1 sha384", kHashSha384, key20, "Hi There", 48,
       "afd03944d84895626b0825f4ab46907f15f9dadbe4101ec682aa034c7cebc59cfaea9ea9076ede7f4af152e8b2fa9cb6"},
      {"4231 case 1 sha512", kHashSha512, key20, "Hi There", 64,
       "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eaea3f4e4"
       "be9d914eeb61f1702e696c203a126854"},
      {"4231 case 2 sha256", kHashSha256, "Jefe", "what do ya want for nothing?", 32,
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {"4231 case 5 truncated", kHashSha256, std::string(20, '\x0c'), "Test With Truncation", 16,
       "a3b6167473100ee06e0c796c2955552b"},
      {"4231 case 6 long key", kHashSha256, key131, longData, 32,
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {"2202 case 1 sha1", kHashSha1, key20, "Hi There", 20, "b617318655057264e28bc0b6fb378c8ef146be00"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(HmacHex(row.algorithm, row.key, row.data, row.length), row.mac) << row.name;
  }
}

TEST_F(CryptoTest, HmacRefusals) {
  // An empty key, MD5 and Tiger fail in Init already; 33 bytes fail only in Finish, because
  // SHA-256 yields 32.
  EXPECT_EQ(HmacHex(kHashSha256, "", "data", 32), "init failed");
  EXPECT_EQ(HmacHex(kHashMd5, "key", "data", 16), "init failed");
  EXPECT_EQ(HmacHex(kHashTiger, "key", "data", 24), "init failed");
  EXPECT_EQ(HmacHex(kHashSha256, "key", "data", 33), "finish failed");
  Hmac unused;
  uint8_t out[32];
  EXPECT_FALSE(unused.Update("x", 1));
  EXPECT_FALSE(unused.Finish(out, 32));
}

// A system without reusable hash objects makes one per call; with them, one
// object serves call after call, also across digests. Both must give the
// same digests.
TEST_F(CryptoTest, HashObjectsReusedOrMadePerCallAgree) {
  // The order matters: one object goes through SHA-256 and SHA-1 twice each, then MD5 and back to
  // SHA-256, so state left from an earlier call would spoil a later digest.
  struct Row {
    platform::DigestKind kind;
    const char* data;
    const char* digest;
  } rows[] = {
      {platform::DigestKind::kSha256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {platform::DigestKind::kSha256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {platform::DigestKind::kSha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {platform::DigestKind::kSha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {platform::DigestKind::kMd5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
      {platform::DigestKind::kSha256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
  };
  for (bool reusable : {true, false}) {
    SCOPED_TRACE(reusable ? "reusable" : "one per call");
    platform::OpenCryptoProviders(reusable);
    // Made anew after the providers are opened, so no object crosses from one mode to the other.
    platform::HashObject object;
    for (const Row& row : rows) {
      uint8_t out[kMaxDigestLength];
      ASSERT_TRUE(object.Compute(row.kind, row.data, std::strlen(row.data), out));
      EXPECT_EQ(HexEncode(out, platform::DigestLength(row.kind)), row.digest);
    }
    EXPECT_EQ(HashHex(kHashSha512, "abc").substr(0, 16), "ddaf35a193617aba");
  }
  // The loop ends with the providers opened directly in the second mode; initialising after that
  // must still succeed.
  ASSERT_TRUE(InitCryptoProvider());
}
