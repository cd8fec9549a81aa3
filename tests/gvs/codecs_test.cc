/*
 * Checks the base64, base64url and hex codecs against known texts and bytes, with nullopt standing
 * for a refused input. DecodeStd and DecodeUrl wrap the two base64 decoders, which write into a
 * caller's buffer, so that the tables can compare plain optional strings. The decoders differ in
 * strictness and in how they report, so each has its own table. Separate tests set the buffer to
 * the exact size needed and to one less.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gvs/base64.h"
#include "gvs/hex.h"

namespace {

std::string Bytes(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// Decodes with a generous buffer; nullopt for a refused text.
std::optional<std::string> DecodeStd(const std::string& text, size_t capacity = 256) {
  std::vector<uint8_t> out(capacity);
  size_t n = Base64Decode(text.data(), text.size(), out.data(), out.size());
  // A count of zero is the refusal, so empty text, which decodes to no bytes, is refused as well.
  if (n == 0) return std::nullopt;
  return std::string(out.begin(), out.begin() + static_cast<long>(n));
}

std::optional<std::string> DecodeUrl(const std::string& text, size_t capacity = 256) {
  std::vector<uint8_t> out(capacity);
  // Goes in as the buffer's capacity and comes back as the decoded length; the bool carries the
  // refusal, so empty text can succeed with length 0.
  size_t n = out.size();
  if (!Base64UrlDecode(text.data(), text.size(), out.data(), &n)) return std::nullopt;
  return std::string(out.begin(), out.begin() + static_cast<long>(n));
}

}  // namespace

TEST(Base64Encode, Rfc4648Vectors) {
  struct Row {
    const char* in;
    const char* out;
  } rows[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},    {"foo", "Zm9v"},
              {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
  for (const Row& row : rows) {
    EXPECT_EQ(Base64Encode(reinterpret_cast<const uint8_t*>(row.in), std::strlen(row.in)), row.out) << row.in;
  }
  // These 24 bits split into the six-bit values 62, 63, 62, 63, which reach the last two
  // characters of the alphabet.
  const uint8_t high[] = {0xfb, 0xff, 0xbf};
  EXPECT_EQ(Base64Encode(high, 3), "+/+/");
}

TEST(Base64Encode, NeedsRoomForTheTerminator) {
  const uint8_t data[] = {'f', 'o', 'o'};
  char out[5];
  std::memset(out, 'x', sizeof out);
  // Three bytes give four characters plus the terminator, so 4 is one short, and the refusal must
  // leave the first byte as it was.
  EXPECT_FALSE(Base64Encode(data, 3, out, 4));
  EXPECT_EQ(out[0], 'x');
  ASSERT_TRUE(Base64Encode(data, 3, out, 5));
  EXPECT_STREQ(out, "Zm9v");
}

// Whitespace and a NUL are skipped, hence the explicit length of 14 in that row. Padding must
// complete the last group of four, and only skipped characters may follow it.
TEST(Base64Decode, AcceptanceTable) {
  struct Row {
    const char* name;
    std::string text;
    std::optional<std::string> bytes;
  } rows[] = {
      {"plain", "Zm9vYmFy", "foobar"},
      {"one pad", "Zm9vYmE=", "fooba"},
      {"two pads", "Zm9vYg==", "foob"},
      {"three pads", "Zm9=\n===", std::nullopt},
      {"three pads plain", "Zg===", std::nullopt},
      {"skipped characters everywhere", std::string(" Zm\t9v\r\nYm\fFy\0", 14), "foobar"},
      {"pad followed by skipped", "Zg==\r\n ", "f"},
      {"pad inside", "Zg==Zm9v", std::nullopt},
      {"pad then data in same group", "Z=g=", std::nullopt},
      {"unpadded tail", "Zm9vYg", std::nullopt},
      {"url alphabet", "-_-_", std::nullopt},
      {"other character", "Zm9v*mFy", std::nullopt},
      {"standard high characters", "+/+/", std::string("\xfb\xff\xbf")},
      {"empty", "", std::nullopt},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(DecodeStd(row.text), row.bytes) << row.name;
  }
}

TEST(Base64Decode, LineBreaksEvery64CharactersGiveTheSameBytes) {
  std::vector<uint8_t> data(300);
  // The cast wraps at 256, and as 7 is odd the first 256 entries take every byte value once.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
  std::string text = Base64Encode(data.data(), data.size());
  std::string wrapped;
  for (size_t i = 0; i < text.size(); i += 64) wrapped += text.substr(i, 64) + "\r\n";
  // 300 bytes exceed the helper's default buffer of 256, so the capacity is given.
  EXPECT_EQ(DecodeStd(wrapped, 512), Bytes(data));
  EXPECT_EQ(DecodeStd(text, 512), Bytes(data));
}

TEST(Base64Decode, OutputMustFit) {
  // Eight characters without padding hold exactly six bytes; decoding needs no room for a
  // terminator.
  EXPECT_EQ(DecodeStd("Zm9vYmFy", 6), "foobar");
  EXPECT_EQ(DecodeStd("Zm9vYmFy", 5), std::nullopt);
}

// Padding may be left out, but if present it must bring the length to a multiple of four. A single
// leftover character carries six bits, too few for a byte.
TEST(Base64UrlDecode, AcceptanceTable) {
  struct Row {
    const char* name;
    std::string text;
    std::optional<std::string> bytes;
  } rows[] = {
      {"unpadded two", "Zm9vYg", "foob"},
      {"padded two", "Zm9vYg==", "foob"},
      {"unpadded three", "Zm9vYmE", "fooba"},
      {"padded three", "Zm9vYmE=", "fooba"},
      {"url characters", "-_-_", std::string("\xfb\xff\xbf")},
      {"plus refused", "+/+/", std::nullopt},
      {"slash refused", "ab/c", std::nullopt},
      {"single trailing character", "Zm9vY", std::nullopt},
      {"single character", "Z", std::nullopt},
      {"three pads", "Zg===", std::nullopt},
      {"pad inside", "Zg==Zm9v", std::nullopt},
      {"padding to a wrong length", "Zm9vYg=", std::nullopt},
      {"whitespace not skipped", "Zm9v\nYmFy", std::nullopt},
      {"empty", "", ""},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(DecodeUrl(row.text), row.bytes) << row.name;
  }
}

TEST(Base64UrlDecode, CapacityIsCheckedAndReplaced) {
  uint8_t out[8];
  size_t capacity = 5;
  EXPECT_FALSE(Base64UrlDecode("Zm9vYmFy", 8, out, &capacity));
  capacity = 6;
  ASSERT_TRUE(Base64UrlDecode("Zm9vYmFy", 8, out, &capacity));
  EXPECT_EQ(capacity, 6u);
}

TEST(Hex, EncodeIsLowerCase) {
  const uint8_t bytes[] = {0x00, 0xab};
  EXPECT_EQ(HexEncode(bytes, 2), "00ab");
  // Two bytes need four digits and a terminator, five in all.
  char small[4];
  EXPECT_FALSE(HexEncode(bytes, 2, small, sizeof small));
}

// Empty text is a valid empty result here. "0x12" has an even length, so it is the x that refuses
// it, while "abc" fails for its odd length.
TEST(Hex, DecodeTable) {
  struct Row {
    const char* text;
    std::optional<std::vector<uint8_t>> bytes;
  } rows[] = {
      {"00ab", std::vector<uint8_t>{0x00, 0xab}},
      {"00AB", std::vector<uint8_t>{0x00, 0xab}},
      {"fF09", std::vector<uint8_t>{0xff, 0x09}},
      {"", std::vector<uint8_t>{}},
      {"0g", std::nullopt},
      {"0x12", std::nullopt},
      {"abc", std::nullopt},
      {" 1", std::nullopt},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(HexDecode(row.text), row.bytes) << row.text;
  }
}
