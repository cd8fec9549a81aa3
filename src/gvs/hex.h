// Hexadecimal codec: two lower-case characters per byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Writes 2 * length characters and a NUL; needs capacity > 2 * length.
bool HexEncode(const uint8_t* data, size_t length, char* out, size_t capacity);
std::string HexEncode(const uint8_t* data, size_t length);

// One byte per two characters ("0"-"9", "a"-"f", "A"-"F"). Fails on any
// other character and on an odd length.
std::optional<std::vector<uint8_t>> HexDecode(std::string_view text);
