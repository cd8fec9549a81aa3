// Text functions for the fault path: they write into caller buffers only, so
// they need no heap and no lock.
#pragma once

#include <cstddef>
#include <cstdint>

// Converts the zero-terminated `wide` to UTF-8 in `out` (terminator
// included in `capacity`), cutting at a whole character. Invalid code points
// become U+FFFD. Returns the bytes written without the terminator.
size_t WideToUtf8Fixed(char* out, size_t capacity, const wchar_t* wide);

// Copies at most `capacity - 1` bytes of `text` and terminates.
size_t CopyTextFixed(char* out, size_t capacity, const char* text);
// The same for wide text.
size_t CopyWideFixed(wchar_t* out, size_t capacity, const wchar_t* text);

// ASCII-only case-insensitive equality.
bool EqualsIgnoringAsciiCase(const char* a, const char* b);
