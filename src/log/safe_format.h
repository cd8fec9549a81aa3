// Text formatting for the crash path: numbers and texts written into a
// caller's buffer without the C library's printf, so without heap, lock or
// locale, and safe to call in a signal handler.
//
// Each function gives what the printf conversion in its comment gives, for
// every value. Output that does not fit is cut; the buffer always stays
// terminated.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

struct SafeFormatBuffer {
  char* data;
  size_t capacity;  // bytes, terminator included; at least 1
  size_t length;
};

// An empty text in `buffer`.
SafeFormatBuffer MakeSafeFormatBuffer(char* buffer, size_t capacity);

// "%s", and "%.*s" with at most `maxBytes` of `text`.
void SafeAppendText(SafeFormatBuffer* out, const char* text);
void SafeAppendText(SafeFormatBuffer* out, const char* text, size_t maxBytes);
// "%*s": right-aligned in `width` characters.
void SafeAppendRightAligned(SafeFormatBuffer* out, const char* text, int width);
// "%0*llu" and "%0*lld": zero-padded to `width` characters, the sign
// included.
void SafeAppendUnsigned(SafeFormatBuffer* out, uint64_t value, int width = 0);
void SafeAppendSigned(SafeFormatBuffer* out, int64_t value, int width = 0);
// "%.*f" with 0 to 9 decimals (more are taken as 9): the exact value of
// `value` rounded to nearest, ties to even; "inf", "-inf", "nan", "-nan".
void SafeAppendFixed(SafeFormatBuffer* out, double value, int decimals);

// vsnprintf for the crash library's messages: %s (also with a precision,
// %.Ns), %d, %i and %u (with the length modifiers l, ll and z) and %%. The
// output ends before any other conversion, whose argument cannot be read
// safely.
void SafeAppendFormatV(SafeFormatBuffer* out, const char* format, va_list args);
