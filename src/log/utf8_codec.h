// The UTF-8 codec behind ToWide, ToUtf8 and ToValidUtf8 (log/text.h), for
// either width of wide code unit: 32 bits (UTF-32, wchar_t on Linux) or 16
// bits (UTF-16 with surrogate pairs, wchar_t on Windows). Written once as a
// template so that both widths are tested on every platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace utf8codec {

inline constexpr char32_t kReplacement = 0xFFFD;
// A byte b that is not part of well-formed UTF-8 travels as U+DC00 + b.
inline constexpr char32_t kEscapeBase = 0xDC00;
inline constexpr char32_t kFirstEscape = 0xDC80;
inline constexpr char32_t kLastEscape = 0xDCFF;

inline bool IsSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// Length of the well-formed sequence at the start of `s` (1 to 4), its code
// point in `*c`; 0 when the bytes there are not well-formed UTF-8 (stray or
// missing continuation bytes, overlong forms, surrogates, beyond U+10FFFF).
inline size_t DecodeOne(const unsigned char* s, size_t n, char32_t* c) {
  const unsigned char lead = s[0];
  if (lead < 0x80) {
    *c = lead;
    return 1;
  }
  size_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
    minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    value = lead & 0x0F;
    minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
    minimum = 0x10000;
  } else {
    return 0;
  }
  if (length > n) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((s[i] & 0xC0) != 0x80) return 0;
    value = (value << 6) | (s[i] & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || IsSurrogate(value)) return 0;
  *c = value;
  return length;
}

template <typename Unit>
void AppendCodePoint(std::basic_string<Unit>& out, char32_t c) {
  if constexpr (sizeof(Unit) == 2) {
    if (c > 0xFFFF) {
      c -= 0x10000;
      out.push_back(static_cast<Unit>(0xD800 + (c >> 10)));
      out.push_back(static_cast<Unit>(0xDC00 + (c & 0x3FF)));
      return;
    }
  }
  out.push_back(static_cast<Unit>(c));
}

// Well-formed UTF-8 decoded; every other byte b carried as U+DC00 + b.
template <typename Unit>
std::basic_string<Unit> Decode(std::string_view bytes) {
  std::basic_string<Unit> out;
  out.reserve(bytes.size());
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  size_t i = 0;
  while (i < n) {
    char32_t c = 0;
    size_t length = DecodeOne(s + i, n - i, &c);
    if (length == 0) {
      AppendCodePoint(out, kEscapeBase + s[i]);
      ++i;
      continue;
    }
    AppendCodePoint(out, c);
    i += length;
  }
  return out;
}

inline void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

enum class CarriedBytes {
  kRestore,  // back to the bytes they stand for (lossless)
  kReplace,  // shown as U+FFFD (always valid UTF-8)
};

template <typename Unit>
std::string Encode(std::basic_string_view<Unit> wide, CarriedBytes carried) {
  std::string out;
  out.reserve(wide.size());
  const size_t n = wide.size();
  for (size_t i = 0; i < n; ++i) {
    char32_t c = static_cast<char32_t>(static_cast<std::make_unsigned_t<Unit>>(wide[i]));
    if constexpr (sizeof(Unit) == 2) {
      // A high surrogate joins the low one after it; nothing that Decode
      // makes puts a carried byte right after a high surrogate.
      if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n) {
        char32_t low = static_cast<char32_t>(static_cast<std::make_unsigned_t<Unit>>(wide[i + 1]));
        if (low >= 0xDC00 && low <= 0xDFFF) {
          AppendUtf8(out, 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00));
          ++i;
          continue;
        }
      }
    }
    if (c >= kFirstEscape && c <= kLastEscape && carried == CarriedBytes::kRestore) {
      out.push_back(static_cast<char>(c - kEscapeBase));
    } else if (c > 0x10FFFF || IsSurrogate(c)) {
      AppendUtf8(out, kReplacement);
    } else {
      AppendUtf8(out, c);
    }
  }
  return out;
}

}  // namespace utf8codec
