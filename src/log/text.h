// Text helpers shared by the whole program: UTF-8 <-> wide conversions and
// the text of the last system error.
//
// Wide text is std::wstring (UTF-32 on Linux). Invalid input becomes U+FFFD.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

std::string ToUtf8(std::wstring_view wide);
std::wstring ToWide(std::string_view utf8);

// Converts the zero-terminated `wide` into `buffer` of `size` bytes
// (terminator included). When it does not fit, logs the MAIN warning, leaves
// the longest whole-character prefix that fits and returns false.
bool ToUtf8Buffer(char* buffer, size_t size, const wchar_t* wide);

// Message text of the calling thread's last Windows-style error, without
// line breaks. The buffer is thread-local and overwritten by the next call.
const wchar_t* LastErrorText();
