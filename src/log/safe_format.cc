/*
 * Builds text in a caller's buffer using only integer arithmetic and fixed-size stack arrays.
 * Every append ends in AppendChar, which alone enforces the capacity, so the callers above it
 * never check for room. Integers pass through AppendNumber; doubles are split into mantissa and
 * exponent and printed from exact integers. The format function reads its arguments and hands each
 * to the matching append. A buffer must start with its terminator and a length below its capacity,
 * and appends continue from that length.
 */
#include "log/safe_format.h"

#include <cstring>

namespace {

constexpr uint32_t kChunkBase = 1000000000u;  // nine decimal digits per chunk
// 2^1024 has 309 digits.
constexpr size_t kChunks = 36;

// Keeps length + 1 <= capacity, leaving the last byte for the terminator. With capacity 4, three
// characters fit and later ones are dropped.
void AppendChar(SafeFormatBuffer* out, char c) {
  if (out->length + 1 >= out->capacity) return;
  out->data[out->length++] = c;
  out->data[out->length] = '\0';
}

// A zero or negative count appends nothing, so callers may pass width minus length unchecked.
void AppendRepeated(SafeFormatBuffer* out, char c, int count) {
  for (int i = 0; i < count; ++i) AppendChar(out, c);
}

// The decimal digits of `value`, most significant first; returns their count.
int Digits(uint64_t value, char (&digits)[20]) {
  // Twenty digits hold the largest uint64_t, 18446744073709551615.
  char reversed[20];
  int n = 0;
  // Runs at least once, so that zero yields the digit 0.
  do {
    reversed[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (int i = 0; i < n; ++i) digits[i] = reversed[n - 1 - i];
  return n;
}

void AppendNumber(SafeFormatBuffer* out, bool negative, uint64_t magnitude, int width) {
  char digits[20];
  int n = Digits(magnitude, digits);
  if (negative) AppendChar(out, '-');
  // The sign counts towards the width and precedes the zeros: -5 in width 3 gives -05.
  AppendRepeated(out, '0', width - n - (negative ? 1 : 0));
  for (int i = 0; i < n; ++i) AppendChar(out, digits[i]);
}

// mantissa * 2^exponent (exponent >= 0) in decimal.
void AppendScaledInteger(SafeFormatBuffer* out, uint64_t mantissa, int exponent) {
  uint32_t chunks[kChunks] = {};  // least significant first
  size_t used = 0;
  do {
    chunks[used++] = static_cast<uint32_t>(mantissa % kChunkBase);
    mantissa /= kChunkBase;
  } while (mantissa != 0);
  while (exponent > 0) {
    int step = exponent < 29 ? exponent : 29;  // a chunk times 2^29 stays below 2^64
    uint64_t carry = 0;
    for (size_t i = 0; i < used; ++i) {
      uint64_t v = (static_cast<uint64_t>(chunks[i]) << step) + carry;
      chunks[i] = static_cast<uint32_t>(v % kChunkBase);
      carry = v / kChunkBase;
    }
    // The carry left after a pass is below 2^30, so it adds at most one chunk per step.
    while (carry != 0 && used < kChunks) {
      chunks[used++] = static_cast<uint32_t>(carry % kChunkBase);
      carry /= kChunkBase;
    }
    exponent -= step;
  }
  AppendNumber(out, false, chunks[used - 1], 0);
  // Lower chunks need their leading zeros: 1000000005 is held as 5 and 1, and prints as 1 followed
  // by 000000005.
  for (size_t i = used - 1; i-- > 0;) AppendNumber(out, false, chunks[i], 9);
}

}  // namespace

SafeFormatBuffer MakeSafeFormatBuffer(char* buffer, size_t capacity) {
  buffer[0] = '\0';
  return SafeFormatBuffer{buffer, capacity, 0};
}

void SafeAppendText(SafeFormatBuffer* out, const char* text) { SafeAppendText(out, text, static_cast<size_t>(-1)); }

void SafeAppendText(SafeFormatBuffer* out, const char* text, size_t maxBytes) {
  // A null text appends nothing.
  for (size_t i = 0; text != nullptr && text[i] != '\0' && i < maxBytes; ++i) AppendChar(out, text[i]);
}

void SafeAppendRightAligned(SafeFormatBuffer* out, const char* text, int width) {
  int length = static_cast<int>(text != nullptr ? std::strlen(text) : 0);
  // A text longer than the width is written whole, without padding.
  AppendRepeated(out, ' ', width - length);
  SafeAppendText(out, text);
}

void SafeAppendUnsigned(SafeFormatBuffer* out, uint64_t value, int width) { AppendNumber(out, false, value, width); }

void SafeAppendSigned(SafeFormatBuffer* out, int64_t value, int width) {
  // Negating in unsigned arithmetic keeps the most negative int64_t defined; its magnitude is
  // 2^63.
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  AppendNumber(out, value < 0, magnitude, width);
}

void SafeAppendFixed(SafeFormatBuffer* out, double value, int decimals) {
  if (decimals < 0) decimals = 0;
  // Nine decimals keep scale at 10^9 or less, which the 128-bit product below relies on.
  if (decimals > 9) decimals = 9;
  uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  // Taken from the bit, not a comparison, so that -0.0 keeps its sign.
  const bool negative = (bits >> 63) != 0;
  const int biased = static_cast<int>((bits >> 52) & 0x7FF);
  uint64_t mantissa = bits & ((uint64_t{1} << 52) - 1);
  if (negative) AppendChar(out, '-');
  if (biased == 0x7FF) {
    SafeAppendText(out, mantissa == 0 ? "inf" : "nan");
    return;
  }
  // value = mantissa * 2^exponent exactly.
  int exponent = biased == 0 ? -1074 : biased - 1075;
  // Normal numbers leave their leading 1 bit out of the stored mantissa; subnormals have none.
  if (biased != 0) mantissa |= uint64_t{1} << 52;

  uint64_t scale = 1;
  for (int i = 0; i < decimals; ++i) scale *= 10;
  // Here the value is a whole number, so the decimals are all zero.
  if (exponent >= 0) {
    AppendScaledInteger(out, mantissa, exponent);
    if (decimals > 0) AppendChar(out, '.');
    AppendRepeated(out, '0', decimals);
    return;
  }
  const int shift = -exponent;
  // Shifting a 64-bit value by 64 or more is undefined; the mantissa is below 2^53, so the integer
  // part is 0 there anyway.
  uint64_t integer = shift < 64 ? mantissa >> shift : 0;
  uint64_t fraction = 0;  // the decimals, rounded
  if (shift < 128) {
    unsigned __int128 below = shift < 64 ? mantissa & ((uint64_t{1} << shift) - 1) : mantissa;
    unsigned __int128 scaled = below * scale;  // below 2^53 * 10^9 < 2^83
    unsigned __int128 mask = (static_cast<unsigned __int128>(1) << shift) - 1;
    unsigned __int128 rest = scaled & mask;
    unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
    fraction = static_cast<uint64_t>(scaled >> shift);
    // A tie goes to the even last printed digit, which is the integer's when no decimals are asked
    // for: 2.5 gives 2, and 3.5 gives 4.
    const bool odd = ((decimals > 0 ? fraction : integer) & 1) != 0;
    if (rest > half || (rest == half && odd)) ++fraction;
    // Rounding up can fill the fraction: 0.96 with one decimal becomes 10 tenths, so 1 is carried
    // and 1.0 printed.
    if (fraction == scale) {
      fraction = 0;
      ++integer;
    }
  }
  // From 2^-128 down, value * 10^9 stays below one half: every decimal is 0.
  AppendNumber(out, false, integer, 0);
  if (decimals > 0) {
    AppendChar(out, '.');
    AppendNumber(out, false, fraction, decimals);
  }
}

void SafeAppendFormatV(SafeFormatBuffer* out, const char* format, va_list args) {
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p != '%') {
      AppendChar(out, *p);
      continue;
    }
    ++p;
    if (*p == '%') {
      AppendChar(out, '%');
      continue;
    }
    // The largest size_t means no limit; a dot without digits means 0.
    size_t precision = static_cast<size_t>(-1);
    if (*p == '.') {
      precision = 0;
      for (++p; *p >= '0' && *p <= '9'; ++p) precision = precision * 10 + static_cast<size_t>(*p - '0');
    }
    int longs = 0;
    bool size = false;
    for (; *p == 'l' || *p == 'z'; ++p) {
      if (*p == 'l') ++longs;
      if (*p == 'z') size = true;
    }
    if (*p == 's' && longs == 0 && !size) {
      SafeAppendText(out, va_arg(args, const char*), precision);
    } else if (*p == 'd' || *p == 'i') {
      // Each va_arg must name the type actually passed, or the later arguments are misread.
      int64_t value = size ? static_cast<int64_t>(va_arg(args, ptrdiff_t))
                      : longs >= 2 ? static_cast<int64_t>(va_arg(args, long long))
                      : longs == 1 ? static_cast<int64_t>(va_arg(args, long))
                                   : static_cast<int64_t>(va_arg(args, int));
      SafeAppendSigned(out, value);
    } else if (*p == 'u') {
      uint64_t value = size ? static_cast<uint64_t>(va_arg(args, size_t))
                       : longs >= 2 ? static_cast<uint64_t>(va_arg(args, unsigned long long))
                       : longs == 1 ? static_cast<uint64_t>(va_arg(args, unsigned long))
                                    : static_cast<uint64_t>(va_arg(args, unsigned int));
      SafeAppendUnsigned(out, value);
    } else {
      // A format ending in a lone % also stops here, before the loop could step past the
      // terminator.
      return;
    }
  }
}
