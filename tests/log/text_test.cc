// The UTF-8 <-> wide conversions: lossless for every byte sequence, valid
// UTF-8 where asked, in both widths of wide code unit.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "log/text.h"
#include "log/utf8_codec.h"

namespace {

using utf8codec::CarriedBytes;

// Every byte sequence must come back as it went in, through wchar_t and
// through both code-unit widths.
void ExpectRoundTrip(const std::string& bytes) {
  // This line tests the width wchar_t has on the platform running the test; the next two cover
  // both widths everywhere.
  EXPECT_EQ(ToUtf8(ToWide(bytes)), bytes);
  EXPECT_EQ(utf8codec::Encode<char16_t>(utf8codec::Decode<char16_t>(bytes), CarriedBytes::kRestore), bytes);
  EXPECT_EQ(utf8codec::Encode<char32_t>(utf8codec::Decode<char32_t>(bytes), CarriedBytes::kRestore), bytes);
}

// Makes raw bytes readable in failure messages: the byte E9 is shown as a backslash, an x and e9,
// while printable ASCII stays as it is.
std::string Printable(const std::string& bytes) {
  std::string out;
  // Read as unsigned, since a negative char would be widened and print as ffffffe9.
  for (unsigned char c : bytes) {
    // Room for the backslash, the x, two digits and the NUL.
    char hex[5];
    std::snprintf(hex, sizeof hex, "\\x%02x", c);
    out += c >= 0x20 && c < 0x7F ? std::string(1, static_cast<char>(c)) : std::string(hex);
  }
  return out;
}

TEST(TextConversion, DecodesWellFormedUtf8AndCarriesEveryOtherByte) {
  // A byte outside well-formed UTF-8 is carried as U+DC00 plus its value, so E9 becomes U+DCE9.
  // Each byte of a broken sequence is carried alone: E2 82 before a z gives two carried units and
  // the z. The bytes ED B3 A9 would spell U+DCE9 itself; they must be carried as three units, or
  // encoding would return the single byte E9 instead.
  struct Case {
    const char* name;
    std::string bytes;
    std::u32string utf32;
    std::u16string utf16;
  } cases[] = {
      {"ascii", "abc", U"abc", u"abc"},
      {"two, three and four bytes", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", U"\u00e9\u20ac\U0001F600",
       u"\u00e9\u20ac\xD83D\xDE00"},
      {"latin-1 folder name", "caf\xe9", U"caf\xDCE9", u"caf\xDCE9"},
      {"stray continuation byte", "a\x80z", U"a\xDC80z", u"a\xDC80z"},
      {"truncated three-byte sequence before ascii", "\xe2\x82z", U"\xDCE2\xDC82z", u"\xDCE2\xDC82z"},
      {"truncated at the end", "a\xf0\x9f\x98", U"a\xDCF0\xDC9F\xDC98", u"a\xDCF0\xDC9F\xDC98"},
      {"overlong slash", "\xc0\xaf", U"\xDCC0\xDCAF", u"\xDCC0\xDCAF"},
      {"overlong three-byte form", "\xe0\x80\xaf", U"\xDCE0\xDC80\xDCAF", u"\xDCE0\xDC80\xDCAF"},
      {"encoded surrogate", "\xed\xa0\x80", U"\xDCED\xDCA0\xDC80", u"\xDCED\xDCA0\xDC80"},
      {"encoded carried-byte code point", "\xed\xb3\xa9", U"\xDCED\xDCB3\xDCA9", u"\xDCED\xDCB3\xDCA9"},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", U"\xDCF4\xDC90\xDC80\xDC80", u"\xDCF4\xDC90\xDC80\xDC80"},
      {"bytes that never start UTF-8", "\xf5\xff", U"\xDCF5\xDCFF", u"\xDCF5\xDCFF"},
      {"last code point", "\xf4\x8f\xbf\xbf", U"\U0010FFFF", u"\xDBFF\xDFFF"},
      {"NUL inside", std::string("a\0b", 3), std::u32string(U"a\0b", 3), std::u16string(u"a\0b", 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(utf8codec::Decode<char32_t>(c.bytes), c.utf32);
    EXPECT_EQ(utf8codec::Decode<char16_t>(c.bytes), c.utf16);
    std::wstring wide = ToWide(c.bytes);
    // Wide text is UTF-16 where wchar_t has 16 bits (Windows), UTF-32 elsewhere.
    if constexpr (sizeof(wchar_t) == 2) {
      EXPECT_EQ(std::u16string(wide.begin(), wide.end()), c.utf16);
    } else {
      EXPECT_EQ(std::u32string(wide.begin(), wide.end()), c.utf32);
    }
    // Decoding correctly is not enough: the same bytes must also come back.
    ExpectRoundTrip(c.bytes);
  }
}

TEST(TextConversion, EveryShortByteSequenceRoundTrips) {
  for (unsigned a = 0; a < 256; ++a) {
    for (unsigned b = 0; b < 256; ++b) {
      // Built from a list of two chars, so a zero byte is kept as data and does not end the
      // string.
      std::string bytes{static_cast<char>(a), static_cast<char>(b)};
      ASSERT_EQ(ToUtf8(ToWide(bytes)), bytes) << Printable(bytes);
      ASSERT_EQ(utf8codec::Encode<char16_t>(utf8codec::Decode<char16_t>(bytes), CarriedBytes::kRestore), bytes)
          << Printable(bytes);
    }
  }
  // Longer sequences from every lead byte of a multibyte form, with the
  // continuation values at the edges of every range.
  const unsigned char edges[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xE0, 0xF0, 0xFF};
  // 64 lead bytes with 13 values in each of three places give 140,608 sequences. Where the lead
  // takes fewer than three continuation bytes, the rest tests how decoding resumes.
  for (unsigned lead = 0xC0; lead < 256; ++lead) {
    for (unsigned char b : edges) {
      for (unsigned char c : edges) {
        for (unsigned char d : edges) {
          std::string bytes{static_cast<char>(lead), static_cast<char>(b), static_cast<char>(c),
                            static_cast<char>(d)};
          ASSERT_EQ(ToUtf8(ToWide(bytes)), bytes) << Printable(bytes);
          ASSERT_EQ(utf8codec::Encode<char16_t>(utf8codec::Decode<char16_t>(bytes), CarriedBytes::kRestore),
                    bytes)
              << Printable(bytes);
        }
      }
    }
  }
}

TEST(TextConversion, EveryCodePointSurvivesBothWidths) {
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    // Surrogates have no valid UTF-8 form, so there are no bytes to start from.
    if (utf8codec::IsSurrogate(c)) continue;
    std::string bytes;
    utf8codec::AppendUtf8(bytes, c);
    ASSERT_TRUE(IsValidUtf8(bytes)) << static_cast<uint32_t>(c);
    std::u16string utf16 = utf8codec::Decode<char16_t>(bytes);
    // Code points above U+FFFF take a surrogate pair: U+1F600 becomes D83D DE00.
    ASSERT_EQ(utf16.size(), c > 0xFFFF ? 2u : 1u) << static_cast<uint32_t>(c);
    // kReplace instead of kRestore: if a real character were mistaken for a carried byte, it would
    // turn into U+FFFD and the comparison would fail.
    ASSERT_EQ(utf8codec::Encode<char16_t>(utf16, CarriedBytes::kReplace), bytes) << static_cast<uint32_t>(c);
    std::wstring wide = ToWide(bytes);
    ASSERT_EQ(wide.size(), sizeof(wchar_t) == 2 && c > 0xFFFF ? 2u : 1u) << static_cast<uint32_t>(c);
    ASSERT_EQ(ToValidUtf8(wide), bytes) << static_cast<uint32_t>(c);
  }
}

TEST(TextConversion, WideTextThatNoBytesMadeIsEncodedSafely) {
  // The two results differ only for a carried byte, which ToUtf8 restores and ToValidUtf8
  // replaces. Carried units run from DC80 to DCFF, since bytes below 80 are ASCII and always
  // decode; DC7F and DD00 lie just outside and are replaced in both forms. Pairing must be tried
  // before that range is checked: D800 DC80 is the character U+10080, not a stray unit and the
  // byte 80.
  struct Case {
    const char* name;
    std::u16string utf16;
    std::string restored;  // ToUtf8
    std::string valid;     // ToValidUtf8
  } cases[] = {
      {"carried byte", u"caf\xDCE9", "caf\xe9", "caf\xef\xbf\xbd"},
      {"surrogate pair", u"\xD83D\xDE00", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
      {"pair whose low half is in the carried range", u"\xD800\xDC80", "\xf0\x90\x82\x80", "\xf0\x90\x82\x80"},
      {"lone high surrogate at the end", u"a\xD83D", "a\xef\xbf\xbd", "a\xef\xbf\xbd"},
      {"high surrogate before a letter", u"\xD83Dz", "\xef\xbf\xbdz", "\xef\xbf\xbdz"},
      {"lone low surrogate outside the carried range", u"\xDC7F\xDD00", "\xef\xbf\xbd\xef\xbf\xbd",
       "\xef\xbf\xbd\xef\xbf\xbd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(utf8codec::Encode<char16_t>(c.utf16, CarriedBytes::kRestore), c.restored);
    EXPECT_EQ(utf8codec::Encode<char16_t>(c.utf16, CarriedBytes::kReplace), c.valid);
    // Holds for every row, however broken the wide text was.
    EXPECT_TRUE(IsValidUtf8(c.valid));
  }
  // UTF-32: surrogates are never paired, and values beyond Unicode are refused.
  EXPECT_EQ(utf8codec::Encode<char32_t>(std::u32string(U"\xD83D\xDE00"), CarriedBytes::kRestore),
            "\xef\xbf\xbd\xef\xbf\xbd");
  EXPECT_EQ(utf8codec::Encode<char32_t>(std::u32string(1, char32_t{0x110000}), CarriedBytes::kRestore),
            "\xef\xbf\xbd");
  EXPECT_EQ(ToValidUtf8(std::wstring(L"caf") + static_cast<wchar_t>(0xDCE9)), "caf\xef\xbf\xbd");
}

TEST(TextConversion, NarrowTextIsMadeValidOnlyWhereItIsNot) {
  // Valid text comes back unchanged. Otherwise each offending byte gets its own U+FFFD, so the
  // cut-off pair E2 82 shows as two, and the good text around it stays.
  struct Case {
    std::string bytes;
    bool valid;
    std::string shown;
  } cases[] = {
      {"", true, ""},
      {"plain", true, "plain"},
      {"\xc3\xa9t\xc3\xa9", true, "\xc3\xa9t\xc3\xa9"},
      {"caf\xe9", false, "caf\xef\xbf\xbd"},
      {"\xe2\x82", false, "\xef\xbf\xbd\xef\xbf\xbd"},
      {"\xed\xa0\x80", false, "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"ok\xc0\xafok", false, "ok\xef\xbf\xbd\xef\xbf\xbdok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Printable(c.bytes));
    EXPECT_EQ(IsValidUtf8(c.bytes), c.valid);
    EXPECT_EQ(ToValidUtf8(std::string_view(c.bytes)), c.shown);
  }
}

TEST(TextConversion, BufferFormIsValidUtf8CutAtWholeCharacters) {
  std::wstring latin1 = ToWide("/games/caf\xe9/x");
  char buffer[32];
  // True means the whole text fitted: 15 bytes and the NUL here.
  ASSERT_TRUE(ToUtf8Buffer(buffer, sizeof buffer, latin1.c_str()));
  EXPECT_STREQ(buffer, "/games/caf\xef\xbf\xbd/x");

  // 6 bytes of room: "caf" and one replacement would need 7 with the NUL.
  std::wstring shortText = ToWide("caf\xe9");
  char small[6];
  // Filled with a visible character so that a missing NUL after the cut text shows up in the
  // comparison.
  std::memset(small, 'x', sizeof small);
  EXPECT_FALSE(ToUtf8Buffer(small, sizeof small, shortText.c_str()));
  // Two bytes were still free before the NUL, but U+FFFD needs three, so none of it is written.
  // The buffer is terminated although the call returns false.
  EXPECT_STREQ(small, "caf");
}

}  // namespace
