/*
 * Copies and converts text into buffers the caller owns, so nothing here allocates. The three
 * copying functions share one contract: a capacity of 0 returns 0 and leaves the buffer untouched,
 * a null source gives an empty text, and otherwise the result is terminated even when it is cut.
 */
#include "crash/fixed_text.h"

size_t WideToUtf8Fixed(char* out, size_t capacity, const wchar_t* wide) {
  if (capacity == 0) return 0;
  size_t length = 0;
  for (const wchar_t* p = wide; p != nullptr && *p != L'\0'; ++p) {
    uint32_t c = static_cast<uint32_t>(*p);
    // A 16-bit wchar_t (Windows) holds characters beyond U+FFFF as a
    // surrogate pair; a lone half stays invalid.
    if constexpr (sizeof(wchar_t) == 2) {
      uint32_t next = static_cast<uint32_t>(p[1]);
      if (c >= 0xD800 && c <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
        // The units D83D DE00 give 0x10000 + 0xF400 + 0x200 = U+1F600. Reading p[1] stays in
        // bounds because *p is not the terminator.
        c = 0x10000 + ((c - 0xD800) << 10) + (next - 0xDC00);
        ++p;
      }
    }
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    char bytes[4];
    size_t n = 0;
    if (c < 0x80) {
      bytes[n++] = static_cast<char>(c);
    } else if (c < 0x800) {
      bytes[n++] = static_cast<char>(0xC0 | (c >> 6));
      bytes[n++] = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      bytes[n++] = static_cast<char>(0xE0 | (c >> 12));
      bytes[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      bytes[n++] = static_cast<char>(0x80 | (c & 0x3F));
    } else {
      bytes[n++] = static_cast<char>(0xF0 | (c >> 18));
      bytes[n++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      bytes[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      bytes[n++] = static_cast<char>(0x80 | (c & 0x3F));
    }
    // One byte stays reserved for the terminator. With capacity 4 and one byte written, a
    // three-byte character no longer fits, so the text ends before it rather than inside it.
    if (length + n > capacity - 1) break;
    for (size_t i = 0; i < n; ++i) out[length++] = bytes[i];
  }
  out[length] = '\0';
  return length;
}

size_t CopyTextFixed(char* out, size_t capacity, const char* text) {
  if (capacity == 0) return 0;
  size_t n = 0;
  while (text != nullptr && text[n] != '\0' && n < capacity - 1) {
    out[n] = text[n];
    ++n;
  }
  out[n] = '\0';
  return n;
}

size_t CopyWideFixed(wchar_t* out, size_t capacity, const wchar_t* text) {
  if (capacity == 0) return 0;
  size_t n = 0;
  while (text != nullptr && text[n] != L'\0' && n < capacity - 1) {
    out[n] = text[n];
    ++n;
  }
  out[n] = L'\0';
  return n;
}

bool EqualsIgnoringAsciiCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    // Folding by hand keeps the result independent of the locale.
    char ca = (*a >= 'A' && *a <= 'Z') ? static_cast<char>(*a - 'A' + 'a') : *a;
    char cb = (*b >= 'A' && *b <= 'Z') ? static_cast<char>(*b - 'A' + 'a') : *b;
    if (ca != cb) return false;
    if (ca == '\0') return true;
  }
}
