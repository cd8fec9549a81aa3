// Base64 (standard alphabet, "=" padding) and base64url codecs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Length of the encoded text of `length` bytes, without the terminator.
size_t Base64EncodedLength(size_t length);

// Writes the padded text of `length` bytes and a NUL terminator. Refused
// unless `capacity` exceeds Base64EncodedLength(length).
bool Base64Encode(const uint8_t* data, size_t length, char* out, size_t capacity);
std::string Base64Encode(const uint8_t* data, size_t length);

// Decodes standard base64 into at most `capacity` bytes. NUL, TAB, LF, FF,
// CR and space are skipped anywhere; "=" may only end the text (at most two,
// followed by skipped characters only); the other characters must count a
// multiple of four. The number of bytes written, 0 on any failure.
size_t Base64Decode(const char* text, size_t length, uint8_t* out, size_t capacity);

// Decodes base64url ("-" and "_"; nothing skipped; trailing "=" padding
// optional; a final group of one character is invalid). `*capacity` holds
// the room in `out` on entry and the decoded length on success.
bool Base64UrlDecode(const char* text, size_t length, uint8_t* out, size_t* capacity);
std::optional<std::vector<uint8_t>> Base64UrlDecode(std::string_view text);
