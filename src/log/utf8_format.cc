/*
 * Formats printf-style text by walking the format and the argument list in step. FormatUtf8V
 * copies literal text and, at each '%', has ParseConversion fill a Conversion and AppendConversion
 * print it. Both take arguments from the same va_list by reference, so each must consume exactly
 * what the format names, in order; one wrong type would shift what follows. Numbers go back to
 * snprintf one at a time, while strings and characters are padded here.
 */
#include "log/utf8_format.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <cwchar>
#include <string_view>
#include <type_traits>

#include "log/text.h"

namespace {

// A width or precision of -1 means none was given. That differs from 0: "%.0f" prints no decimals,
// "%f" prints six.
struct Conversion {
  std::string flags;
  int width = -1;
  int precision = -1;
  std::string length;
  char type = '\0';
};

// Reads one conversion after its '%'; false at a form it does not know.
bool ParseConversion(const char*& p, va_list& args, Conversion* out) {
  while (*p != '\0' && std::strchr("-+ #0", *p) != nullptr) out->flags.push_back(*p++);
  if (*p == '*') {
    ++p;
    int width = va_arg(args, int);
    // As in C, a negative '*' width means left alignment: -8 becomes the flag '-' and width 8.
    if (width < 0) {
      out->flags.push_back('-');
      width = -width;
    }
    out->width = width;
  } else if (*p >= '0' && *p <= '9') {
    out->width = 0;
    while (*p >= '0' && *p <= '9') out->width = out->width * 10 + (*p++ - '0');
  }
  if (*p == '.') {
    ++p;
    if (*p == '*') {
      ++p;
      int precision = va_arg(args, int);
      out->precision = precision < 0 ? -1 : precision;
    } else {
      // A '.' without digits means precision 0.
      out->precision = 0;
      while (*p >= '0' && *p <= '9') out->precision = out->precision * 10 + (*p++ - '0');
    }
  }
  // The two-letter modifiers come first; otherwise "hh" would match as "h" and the second h would
  // be refused as a type.
  for (const char* length : {"hh", "ll", "h", "l", "j", "z", "t", "L"}) {
    size_t n = std::strlen(length);
    if (std::strncmp(p, length, n) == 0) {
      out->length = length;
      p += n;
      break;
    }
  }
  // strchr also finds the terminator, so the end of the format needs its own test; without it p
  // would step past the end.
  if (*p == '\0' || std::strchr("diouxXcspfFeEgGaA", *p) == nullptr) return false;
  out->type = *p++;
  return true;
}

// The conversion written back as a format of its own for the C library,
// with '*' already resolved.
std::string SingleFormat(const Conversion& c) {
  // "%*.*f" with the arguments 8 and 2 becomes "%8.2f", so snprintf needs just the value.
  std::string format = "%" + c.flags;
  if (c.width >= 0) format += std::to_string(c.width);
  if (c.precision >= 0) format += "." + std::to_string(c.precision);
  return format + c.length + c.type;
}

template <typename T>
bool AppendNumber(std::string& out, const Conversion& c, T value) {
  const std::string format = SingleFormat(c);
  char small[128];
  int n = std::snprintf(small, sizeof small, format.c_str(), value);
  if (n < 0) return false;
  // snprintf returns the full length even when it truncates. Up to 127 characters fit beside the
  // terminator; "%200d" returns 200 and is printed again into 201 bytes.
  if (static_cast<size_t>(n) < sizeof small) {
    out.append(small, static_cast<size_t>(n));
    return true;
  }
  std::string big(static_cast<size_t>(n) + 1, '\0');
  if (std::snprintf(big.data(), big.size(), format.c_str(), value) != n) return false;
  out.append(big.data(), static_cast<size_t>(n));
  return true;
}

bool AppendSigned(std::string& out, const Conversion& c, va_list& args) {
  if (c.length == "l") return AppendNumber(out, c, va_arg(args, long));
  if (c.length == "ll") return AppendNumber(out, c, va_arg(args, long long));
  if (c.length == "j") return AppendNumber(out, c, va_arg(args, intmax_t));
  if (c.length == "z") return AppendNumber(out, c, va_arg(args, std::make_signed_t<size_t>));
  if (c.length == "t") return AppendNumber(out, c, va_arg(args, ptrdiff_t));
  return AppendNumber(out, c, va_arg(args, int));  // hh and h arrive as int
}

bool AppendUnsigned(std::string& out, const Conversion& c, va_list& args) {
  if (c.length == "l") return AppendNumber(out, c, va_arg(args, unsigned long));
  if (c.length == "ll") return AppendNumber(out, c, va_arg(args, unsigned long long));
  if (c.length == "j") return AppendNumber(out, c, va_arg(args, uintmax_t));
  if (c.length == "z") return AppendNumber(out, c, va_arg(args, size_t));
  if (c.length == "t") return AppendNumber(out, c, va_arg(args, std::make_unsigned_t<ptrdiff_t>));
  return AppendNumber(out, c, va_arg(args, unsigned int));
}

// UTF-8 cut to at most `limit` bytes without splitting a character.
std::string_view WholeCharacters(std::string_view text, size_t limit) {
  if (text.size() <= limit) return text;
  // text[end] is the first byte dropped; while it is a continuation byte, the cut would split a
  // character. "aé" (3 bytes) with limit 2 is cut to "a".
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

void AppendPadded(std::string& out, const Conversion& c, std::string_view text) {
  const size_t width = c.width > 0 ? static_cast<size_t>(c.width) : 0;
  // Counts bytes, so "é" in width 5 gets three spaces. A text longer than the width is not cut.
  const size_t padding = width > text.size() ? width - text.size() : 0;
  const bool left = c.flags.find('-') != std::string::npos;
  if (!left) out.append(padding, ' ');
  out.append(text);
  if (left) out.append(padding, ' ');
}

void AppendString(std::string& out, const Conversion& c, va_list& args) {
  const size_t limit = c.precision >= 0 ? static_cast<size_t>(c.precision) : std::string_view::npos;
  if (c.length == "l") {
    const wchar_t* wide = va_arg(args, const wchar_t*);
    const std::string text = wide != nullptr ? ToValidUtf8(std::wstring_view(wide)) : std::string("(null)");
    AppendPadded(out, c, WholeCharacters(text, limit));
    return;
  }
  const char* narrow = va_arg(args, const char*);
  std::string_view text = narrow != nullptr ? std::string_view(narrow) : std::string_view("(null)");
  // The precision applies to the placeholder too: a null pointer under "%.3s" prints "(nu".
  AppendPadded(out, c, text.substr(0, std::min(limit, text.size())));
}

void AppendCharacter(std::string& out, const Conversion& c, va_list& args) {
  if (c.length == "l") {
    // wint_t is narrower than int where wchar_t has 16 bits, and arrives
    // promoted.
    wchar_t wide;
    if constexpr (sizeof(wint_t) < sizeof(int)) {
      wide = static_cast<wchar_t>(va_arg(args, int));
    } else {
      wide = static_cast<wchar_t>(va_arg(args, wint_t));
    }
    // The unit is converted alone, so half of a surrogate pair comes out as U+FFFD.
    AppendPadded(out, c, ToValidUtf8(std::wstring_view(&wide, 1)));
    return;
  }
  const char narrow = static_cast<char>(va_arg(args, int));
  // The explicit length keeps a zero character as one byte of output.
  AppendPadded(out, c, std::string_view(&narrow, 1));
}

bool AppendConversion(std::string& out, const Conversion& c, va_list& args) {
  switch (c.type) {
    case 'd':
    case 'i':
      return AppendSigned(out, c, args);
    case 'o':
    case 'u':
    case 'x':
    case 'X':
      return AppendUnsigned(out, c, args);
    case 'c':
      AppendCharacter(out, c, args);
      return true;
    case 's':
      AppendString(out, c, args);
      return true;
    case 'p':
      return AppendNumber(out, c, va_arg(args, void*));
    // ParseConversion admits only known letters, so what remains here is floating point; a float
    // argument arrives promoted to double.
    default:
      if (c.length == "L") return AppendNumber(out, c, va_arg(args, long double));
      return AppendNumber(out, c, va_arg(args, double));
  }
}

}  // namespace

std::string FormatUtf8V(const char* format, va_list args) {
  va_list walk;
  // The copy leaves the caller's args unread. It is also needed for the va_list& parameters: where
  // va_list is an array type, the parameter args is really a pointer and could not bind to them.
  va_copy(walk, args);
  std::string out;
  const char* p = format;
  while (*p != '\0') {
    const char* percent = std::strchr(p, '%');
    if (percent == nullptr) {
      out.append(p);
      break;
    }
    out.append(p, static_cast<size_t>(percent - p));
    p = percent + 1;
    if (*p == '%') {
      out.push_back('%');
      ++p;
      continue;
    }
    Conversion conversion;
    // Parsing runs first because '*' arguments precede the value. After a failure the walk stops,
    // since the position of the next argument is no longer certain.
    if (!ParseConversion(p, walk, &conversion) || !AppendConversion(out, conversion, walk)) break;
  }
  va_end(walk);
  return out;
}
