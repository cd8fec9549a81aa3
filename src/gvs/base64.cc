/*
 * Converts between bytes and Base64 text in the standard and the URL-safe alphabet. Both decoders
 * classify each character and pass the sextets to a SextetWriter, which stops them when the output
 * is full. The standard decoder skips whitespace and insists on complete groups of four, while the
 * URL decoder refuses whitespace and accepts text without padding. A failed decode may leave some
 * bytes in the output.
 */
#include "gvs/base64.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// The markers are negative, so one test for a value below 0 separates them from sextets.
constexpr int kSkip = -2;
constexpr int kPad = -3;
constexpr int kInvalid = -1;

int StandardValue(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  if (c == '=') return kPad;
  if (c == '\0' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ') return kSkip;
  return kInvalid;
}

int UrlValue(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  if (c == '=') return kPad;
  return kInvalid;
}

// Collects sextets into bytes; the caller checks the group rules first.
class SextetWriter {
 public:
  SextetWriter(uint8_t* out, size_t capacity) : out_(out), capacity_(capacity) {}

  // Emits a byte once 8 bits are waiting and keeps the rest. For "TW" the values 19 and 22 make
  // 1238 in 12 bits: the byte is 1238 >> 4 = 77, and the low 4 bits, 6, wait for the next sextet.
  bool Add(int value) {
    bits_ = (bits_ << 6) | static_cast<uint32_t>(value);
    count_ += 6;
    if (count_ < 8) return true;
    count_ -= 8;
    if (written_ == capacity_) return false;
    out_[written_++] = static_cast<uint8_t>(bits_ >> count_);
    bits_ &= (1u << count_) - 1;
    return true;
  }
  size_t written() const { return written_; }

 private:
  uint8_t* out_;
  size_t capacity_;
  size_t written_ = 0;
  uint32_t bits_ = 0;
  int count_ = 0;
};

}  // namespace

// Each started group of three bytes takes four characters: 3 bytes give 4, and 4 bytes give 8.
size_t Base64EncodedLength(size_t length) { return 4 * ((length + 2) / 3); }

bool Base64Encode(const uint8_t* data, size_t length, char* out, size_t capacity) {
  size_t needed = Base64EncodedLength(length);
  // Capacity must exceed the text length because of the terminator, so even empty input needs one
  // byte.
  if (out == nullptr || (data == nullptr && length != 0) || capacity <= needed) return false;
  size_t o = 0;
  for (size_t i = 0; i < length; i += 3) {
    // Missing bytes count as zero bits. The single byte 0x4D gives sextets 19 and 16, then two
    // pads: "TQ==".
    uint32_t group = static_cast<uint32_t>(data[i]) << 16;
    if (i + 1 < length) group |= static_cast<uint32_t>(data[i + 1]) << 8;
    if (i + 2 < length) group |= data[i + 2];
    out[o++] = kAlphabet[(group >> 18) & 63];
    out[o++] = kAlphabet[(group >> 12) & 63];
    out[o++] = i + 1 < length ? kAlphabet[(group >> 6) & 63] : '=';
    out[o++] = i + 2 < length ? kAlphabet[group & 63] : '=';
  }
  out[o] = '\0';
  return true;
}

std::string Base64Encode(const uint8_t* data, size_t length) {
  std::string text(Base64EncodedLength(length) + 1, '\0');
  if (!Base64Encode(data, length, text.data(), text.size())) return {};
  text.pop_back();
  return text;
}

// Validates the whole text in a first pass, then decodes in a second. The result 0 stands both for
// a failure and for text that holds no data.
size_t Base64Decode(const char* text, size_t length, uint8_t* out, size_t capacity) {
  if (text == nullptr || out == nullptr) return 0;
  size_t counted = 0;
  size_t padding = 0;
  for (size_t i = 0; i < length; ++i) {
    int value = StandardValue(static_cast<unsigned char>(text[i]));
    if (value == kInvalid) return 0;
    if (value == kSkip) continue;
    if (value == kPad) {
      ++padding;
    } else if (padding != 0) {
      return 0;  // data after padding
    }
    // Pads count towards the group but whitespace does not: "TQ==" counts 4 and passes, "TQ"
    // counts 2 and fails.
    ++counted;
  }
  if (padding > 2 || counted % 4 != 0) return 0;
  SextetWriter writer(out, capacity);
  for (size_t i = 0; i < length; ++i) {
    int value = StandardValue(static_cast<unsigned char>(text[i]));
    if (value < 0) continue;
    if (!writer.Add(value)) return 0;
  }
  return writer.written();
}

bool Base64UrlDecode(const char* text, size_t length, uint8_t* out, size_t* capacity) {
  if (capacity == nullptr || (text == nullptr && length != 0) || (out == nullptr && *capacity != 0)) {
    return false;
  }
  size_t data = length;
  while (data > 0 && text[data - 1] == '=') --data;
  size_t padding = length - data;
  // Padding is optional but must complete the group: "TQ" and "TQ==" pass, "TQ=" fails. A single
  // leftover character carries 6 bits, too few for a byte.
  if (padding > 2 || (padding != 0 && length % 4 != 0) || data % 4 == 1) return false;
  SextetWriter writer(out, *capacity);
  for (size_t i = 0; i < data; ++i) {
    int value = UrlValue(static_cast<unsigned char>(text[i]));
    // This also refuses a '=' in the middle, since only trailing ones were removed.
    if (value < 0) return false;
    if (!writer.Add(value)) return false;
  }
  *capacity = writer.written();
  return true;
}

std::optional<std::vector<uint8_t>> Base64UrlDecode(std::string_view text) {
  // The extra byte covers the rounding and keeps the buffer non-empty for empty text, so data() is
  // not null.
  std::vector<uint8_t> bytes(text.size() * 3 / 4 + 1);
  size_t capacity = bytes.size();
  if (!Base64UrlDecode(text.data(), text.size(), bytes.data(), &capacity)) return std::nullopt;
  bytes.resize(capacity);
  return bytes;
}
