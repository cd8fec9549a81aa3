// Text helpers shared by the whole program: UTF-8 <-> wide conversions and
// the text of the last system error.
//
// Wide text is std::wstring: UTF-32 where wchar_t has 32 bits (Linux),
// UTF-16 with surrogate pairs where it has 16 (Windows).
//
// Linux file names, command-line arguments and environment values are bytes
// that need not be UTF-8, yet they travel through the program as wide text.
// So the two conversions are lossless for every byte sequence:
//
// - ToWide decodes well-formed UTF-8 and carries every other byte b (0x80 to
//   0xFF) as the lone low surrogate U+DC00 + b (U+DC80 to U+DCFF). Such a
//   code point never comes from well-formed UTF-8, so nothing collides.
// - ToUtf8 restores those code points to their bytes; any other lone
//   surrogate or value beyond U+10FFFF becomes U+FFFD.
//
// ToUtf8(ToWide(bytes)) == bytes for every input. This is the form for paths
// and anything handed back to the system (file-system calls, the history
// file, the configuration file's path, spawned command lines).
//
// Text that must be valid UTF-8 whatever it carries (log lines, telemetry
// strings, JSON values meant for others) goes through ToValidUtf8, which
// shows every carried byte and every unpaired surrogate as U+FFFD.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Lossless conversions, see above.
std::string ToUtf8(std::wstring_view wide);
std::wstring ToWide(std::string_view utf8);

// Always valid UTF-8: carried bytes and unpaired surrogates become U+FFFD.
std::string ToValidUtf8(std::wstring_view wide);
// The same for narrow text: every byte that is not part of well-formed UTF-8
// becomes U+FFFD; well-formed text is returned unchanged.
std::string ToValidUtf8(std::string_view bytes);
bool IsValidUtf8(std::string_view bytes);

// Converts the zero-terminated `wide` into `buffer` of `size` bytes
// (terminator included), in the valid form: the buffers feed telemetry
// strings. When it does not fit, logs the MAIN warning, leaves the longest
// whole-character prefix that fits and returns false.
bool ToUtf8Buffer(char* buffer, size_t size, const wchar_t* wide);

// Message text of the calling thread's last Windows-style error, without
// line breaks. The buffer is thread-local and overwritten by the next call.
const wchar_t* LastErrorText();
