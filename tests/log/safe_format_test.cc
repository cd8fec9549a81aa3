// The crash path's formatter against the C library's printf: every case
// must come out byte for byte as snprintf writes it.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstdarg>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "log/safe_format.h"

namespace {

template <typename Append>
std::string Formatted(Append append, size_t capacity = 512) {
  std::string buffer(capacity, '\x7f');
  SafeFormatBuffer out = MakeSafeFormatBuffer(buffer.data(), capacity);
  append(&out);
  EXPECT_EQ(buffer[out.length], '\0');
  return std::string(buffer.data(), out.length);
}

template <typename... Args>
std::string Printed(const char* format, Args... args) {
  char buffer[512];
  std::snprintf(buffer, sizeof buffer, format, args...);
  return buffer;
}

TEST(SafeFormat, IntegersMatchPrintf) {
  const int64_t kSigned[] = {0,          1,         -1,         7,         -7,       42,
                             999,        1000,      -1000,      2147483647, -2147483647 - 1,
                             INT64_MAX,  INT64_MIN, 1234567890123LL, -98765432109876LL};
  const int kWidths[] = {0, 1, 2, 3, 4, 12, 25};
  for (int64_t value : kSigned) {
    for (int width : kWidths) {
      SCOPED_TRACE(std::to_string(value) + " width " + std::to_string(width));
      EXPECT_EQ(Formatted([&](SafeFormatBuffer* o) { SafeAppendSigned(o, value, width); }),
                Printed("%0*" PRId64, width, value));
    }
  }
  const uint64_t kUnsigned[] = {0, 1, 9, 10, 4294967295u, 3221225477u, 18446744073709551615ull, 10000000000000000000ull};
  for (uint64_t value : kUnsigned) {
    for (int width : kWidths) {
      SCOPED_TRACE(std::to_string(value) + " width " + std::to_string(width));
      EXPECT_EQ(Formatted([&](SafeFormatBuffer* o) { SafeAppendUnsigned(o, value, width); }),
                Printed("%0*" PRIu64, width, value));
    }
  }
}

TEST(SafeFormat, FixedDecimalsMatchPrintf) {
  const double kValues[] = {
      0.0, -0.0, 1.0, -1.0, 0.5, 1.5, 2.5, -2.5, 0.1, 0.2, 0.3, 1.0 / 3.0, -2.0 / 3.0, 123.456789, 3.14159265358979,
      // Ties and near-ties at the sixth decimal: the binary value decides.
      0.0000005, 0.0000015, 0.0000025, 1.0000005, 2.0000005, 0.1234565, 0.9999995, 0.99999949999, 9.9999995,
      999999.9999995, 0.125, 0.375, -0.0000004, -0.0000006,
      // Sizes from the smallest to the largest.
      5e-324, 2.2250738585072014e-308, 1e-7, 1e-6, 1e6, 1e15, 4503599627370496.5, 9007199254740993.0, 1e16, 1e17,
      1.8446744073709552e19, 1e22, 3.4028234663852886e38, 1e100, 1.7976931348623157e308, -1.7976931348623157e308,
      // As the JSON writer gets them: floats widened.
      static_cast<double>(1.0f), static_cast<double>(0.1f), static_cast<double>(-3.75f),
      static_cast<double>(16777217.0f), static_cast<double>(FLT_MAX), static_cast<double>(FLT_MIN),
      static_cast<double>(1e-6f), static_cast<double>(0.3333333f)};
  const int kDecimals[] = {0, 1, 2, 3, 6, 9};
  for (double value : kValues) {
    for (int decimals : kDecimals) {
      SCOPED_TRACE(Printed("%.17g", value) + " decimals " + std::to_string(decimals));
      EXPECT_EQ(Formatted([&](SafeFormatBuffer* o) { SafeAppendFixed(o, value, decimals); }),
                Printed("%.*f", decimals, value));
    }
  }
}

TEST(SafeFormat, InfinitiesAndNotANumber) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(Formatted([&](SafeFormatBuffer* o) { SafeAppendFixed(o, inf, 6); }), Printed("%f", inf));
  EXPECT_EQ(Formatted([&](SafeFormatBuffer* o) { SafeAppendFixed(o, -inf, 6); }), Printed("%f", -inf));
  EXPECT_EQ(Formatted([&](SafeFormatBuffer* o) { SafeAppendFixed(o, std::nan(""), 6); }), "nan");
  EXPECT_EQ(Formatted([&](SafeFormatBuffer* o) { SafeAppendFixed(o, -std::nan(""), 6); }), "-nan");
}

TEST(SafeFormat, TextsMatchPrintfAndLongOutputIsCut) {
  struct Case {
    const char* text;
    int width;
  };
  const Case cases[] = {{"INFO", 7}, {"WARNING", 7}, {"", 11}, {"SERIALIZER", 11}, {"longer than width", 4}, {"x", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Formatted([&](SafeFormatBuffer* o) { SafeAppendRightAligned(o, c.text, c.width); }),
              Printed("%*s", c.width, c.text));
    EXPECT_EQ(Formatted([&](SafeFormatBuffer* o) { SafeAppendText(o, c.text, 3); }), Printed("%.3s", c.text));
  }
  // Eight bytes hold seven characters and the terminator, whatever is added.
  EXPECT_EQ(Formatted(
                [](SafeFormatBuffer* o) {
                  SafeAppendText(o, "ab");
                  SafeAppendUnsigned(o, 123456789);
                  SafeAppendFixed(o, 1.5, 6);
                },
                8),
            "ab12345");
  EXPECT_EQ(Formatted([](SafeFormatBuffer* o) { SafeAppendSigned(o, -5, 4); }, 1), "");
}

std::string SafeFormatted(const char* format, ...) {
  char buffer[128];
  SafeFormatBuffer out = MakeSafeFormatBuffer(buffer, sizeof buffer);
  va_list args;
  va_start(args, format);
  SafeAppendFormatV(&out, format, args);
  va_end(args);
  return std::string(buffer, out.length);
}

// The crash library's messages, as vsnprintf writes them (cut alike at 127
// characters), and nothing past a conversion it does not know.
TEST(SafeFormat, MessagesMatchPrintf) {
  const std::string path(200, 'p');
  EXPECT_EQ(SafeFormatted("Failed to create the shared mutex [%s] ( Code %u ).\n", "namedMutex-1", 183u),
            Printed("Failed to create the shared mutex [%s] ( Code %u ).\n", "namedMutex-1", 183u));
  EXPECT_EQ(SafeFormatted("%s: Errno error: %.5s\n", "JsonWriter", "No such file"),
            Printed("%s: Errno error: %.5s\n", "JsonWriter", "No such file"));
  EXPECT_EQ(SafeFormatted("size (%lu) exceeds (%lu).", 4097ul, 4096ul), Printed("size (%lu) exceeds (%lu).", 4097ul, 4096ul));
  EXPECT_EQ(SafeFormatted("%d %i %ld %lld %zu %llu 100%%", -5, 7, -123456789L, static_cast<long long>(INT64_MIN),
                          size_t{42}, static_cast<unsigned long long>(UINT64_MAX)),
            Printed("%d %i %ld %lld %zu %llu 100%%", -5, 7, -123456789L, static_cast<long long>(INT64_MIN),
                    size_t{42}, static_cast<unsigned long long>(UINT64_MAX)));
  EXPECT_EQ(SafeFormatted("long [%s] cut", path.c_str()), Printed("long [%s] cut", path.c_str()).substr(0, 127));
  EXPECT_EQ(SafeFormatted("%s and %x then %s", "kept", 255u, "lost"), "kept and ");
}

}  // namespace
