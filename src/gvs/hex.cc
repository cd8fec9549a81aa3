/*
 * Converts bytes to hexadecimal text and back. The string form of HexEncode wraps the buffer form,
 * while HexDecode builds its result from NibbleValue.
 */
#include "gvs/hex.h"

namespace {

constexpr char kDigits[] = "0123456789abcdef";

int NibbleValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool HexEncode(const uint8_t* data, size_t length, char* out, size_t capacity) {
  // The strict bound leaves room for the NUL: 64 bytes need a capacity of at least 129.
  if (out == nullptr || (data == nullptr && length != 0) || capacity <= 2 * length) return false;
  for (size_t i = 0; i < length; ++i) {
    out[2 * i] = kDigits[data[i] >> 4];
    out[2 * i + 1] = kDigits[data[i] & 15];
  }
  out[2 * length] = '\0';
  return true;
}

std::string HexEncode(const uint8_t* data, size_t length) {
  // One extra character takes the terminator and is popped off afterwards.
  std::string text(2 * length + 1, '\0');
  if (!HexEncode(data, length, text.data(), text.size())) return {};
  text.pop_back();
  return text;
}

std::optional<std::vector<uint8_t>> HexDecode(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<uint8_t> bytes(text.size() / 2);
  for (size_t i = 0; i < bytes.size(); ++i) {
    int high = NibbleValue(text[2 * i]);
    int low = NibbleValue(text[2 * i + 1]);
    // Must precede the shift, since -1 marks an invalid digit. "3C" gives 3 and 12, hence 3 * 16 +
    // 12 = 60.
    if (high < 0 || low < 0) return std::nullopt;
    bytes[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return bytes;
}
