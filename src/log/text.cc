#include "log/text.h"

#include <cstring>
#include <cwchar>

#include "log/log.h"
#include "platform/last_error.h"

namespace {

constexpr char32_t kReplacement = 0xFFFD;

void AppendUtf8(std::string& out, char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

std::string ToUtf8(std::wstring_view wide) {
  std::string out;
  out.reserve(wide.size());
  for (wchar_t w : wide) AppendUtf8(out, static_cast<char32_t>(static_cast<uint32_t>(w)));
  return out;
}

std::wstring ToWide(std::string_view utf8) {
  std::wstring out;
  out.reserve(utf8.size());
  const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
  const size_t n = utf8.size();
  size_t i = 0;
  while (i < n) {
    unsigned char b = s[i];
    if (b < 0x80) {
      out.push_back(static_cast<wchar_t>(b));
      ++i;
      continue;
    }
    size_t length = 0;
    char32_t c = 0;
    char32_t minimum = 0;
    if ((b & 0xE0) == 0xC0) {
      length = 2; c = b & 0x1F; minimum = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      length = 3; c = b & 0x0F; minimum = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      length = 4; c = b & 0x07; minimum = 0x10000;
    } else {
      out.push_back(static_cast<wchar_t>(kReplacement));
      ++i;
      continue;
    }
    size_t j = 1;
    for (; j < length && i + j < n; ++j) {
      if ((s[i + j] & 0xC0) != 0x80) break;
      c = (c << 6) | (s[i + j] & 0x3F);
    }
    if (j < length) {
      // Truncated sequence: one replacement for the bytes consumed.
      out.push_back(static_cast<wchar_t>(kReplacement));
      i += j;
      continue;
    }
    if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
    out.push_back(static_cast<wchar_t>(c));
    i += length;
  }
  return out;
}

bool ToUtf8Buffer(char* buffer, size_t size, const wchar_t* wide) {
  if (buffer == nullptr || size == 0) {
    platform::SetLastError(platform::kErrorInvalidParameter);
    return false;
  }
  buffer[0] = '\0';
  if (wide == nullptr) return true;
  std::string utf8 = ToUtf8(std::wstring_view(wide, std::wcslen(wide)));
  if (utf8.size() < size) {
    std::memcpy(buffer, utf8.c_str(), utf8.size() + 1);
    return true;
  }
  platform::SetLastError(platform::kErrorInsufficientBuffer);
  Log(LOG_WARNING, LOG_MAIN, "Failed to convert the wide string [%ls] into multi bytes string (%ls)", wide,
      LastErrorText());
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
