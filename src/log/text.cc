/*
 * Converts between wide and UTF-8 text through the shared codec, and fetches system error
 * messages. The conversions differ only in whether carried bytes are restored or replaced.
 * ToUtf8Buffer builds on the replacing form and, on truncation, reports through the log.
 */
#include "log/text.h"

#include <cstring>
#include <cwchar>

#include "log/log.h"
#include "log/utf8_codec.h"
#include "platform/last_error.h"

std::string ToUtf8(std::wstring_view wide) {
  return utf8codec::Encode<wchar_t>(wide, utf8codec::CarriedBytes::kRestore);
}

std::wstring ToWide(std::string_view utf8) { return utf8codec::Decode<wchar_t>(utf8); }

std::string ToValidUtf8(std::wstring_view wide) {
  return utf8codec::Encode<wchar_t>(wide, utf8codec::CarriedBytes::kReplace);
}

bool IsValidUtf8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t i = 0;
  while (i < bytes.size()) {
    char32_t c = 0;
    size_t length = utf8codec::DecodeOne(s + i, bytes.size() - i, &c);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string ToValidUtf8(std::string_view bytes) {
  if (IsValidUtf8(bytes)) return std::string(bytes);
  // The detour through char32_t turns each bad byte into one code unit, which Encode then
  // replaces: a stray 0xFF becomes U+DCFF, then U+FFFD.
  return utf8codec::Encode<char32_t>(utf8codec::Decode<char32_t>(bytes), utf8codec::CarriedBytes::kReplace);
}

bool ToUtf8Buffer(char* buffer, size_t size, const wchar_t* wide) {
  if (buffer == nullptr || size == 0) {
    platform::SetLastError(platform::kErrorInvalidParameter);
    return false;
  }
  buffer[0] = '\0';
  if (wide == nullptr) return true;
  std::string utf8 = ToValidUtf8(std::wstring_view(wide, std::wcslen(wide)));
  if (utf8.size() < size) {
    std::memcpy(buffer, utf8.c_str(), utf8.size() + 1);
    return true;
  }
  // Must precede the Log call, whose LastErrorText argument reads this error.
  platform::SetLastError(platform::kErrorInsufficientBuffer);
  Log(LOG_WARNING, LOG_MAIN, "Failed to convert the wide string [%ls] into multi bytes string (%ls)", wide,
      LastErrorText());
  // Leaves one byte for the terminator, then backs up to a character start. With size 5, "aéé" (5
  // bytes) starts at cut 4, inside the second é, and keeps 3 bytes.
  size_t cut = size - 1;
  while (cut > 0 && (static_cast<unsigned char>(utf8[cut]) & 0xC0) == 0x80) --cut;
  std::memcpy(buffer, utf8.data(), cut);
  buffer[cut] = '\0';
  return false;
}

const wchar_t* LastErrorText() {
  thread_local wchar_t buffer[512];
  std::wstring text = platform::SystemErrorMessage(platform::GetLastError(), platform::GetLastErrno());
  size_t n = text.size() < 511 ? text.size() : 511;
  std::wmemcpy(buffer, text.data(), n);
  buffer[n] = L'\0';
  return buffer;
}
