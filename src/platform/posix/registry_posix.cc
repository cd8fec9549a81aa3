/*
 * Looks up current-user registry values in a text file in regedit's export format.
 * ReadCurrentUserValue finds the file, reads it whole, decodes it to wide text and scans it line
 * by line for the key and the value name. The file is read afresh on each call, so an edit shows
 * at the next lookup. Every way of finding nothing, from a missing file to a deleted value, ends
 * as an empty result with the file-not-found error.
 */
#include "platform/registry.h"

#include <cstdint>
#include <memory>
#include <vector>

#include "log/text.h"
#include "platform/file_system.h"
#include "platform/last_error.h"
#include "platform/process.h"

namespace platform {
namespace {

constexpr uint32_t kMaxHiveBytes = 16 * 1024 * 1024;

std::optional<std::string> ReadWholeFile(const std::wstring& path) {
  auto file = Files().Open(path, FileAccess::kRead, FileShare::kReadWrite, FileDisposition::kOpenExisting);
  if (!file) return std::nullopt;
  auto size = file->Size();
  if (!size || *size > kMaxHiveBytes) return std::nullopt;
  std::string bytes(static_cast<size_t>(*size), '\0');
  uint32_t read = 0;
  if (!file->Read(bytes.data(), static_cast<uint32_t>(bytes.size()), &read)) return std::nullopt;
  // The file may have shrunk since its size was taken.
  bytes.resize(read);
  return bytes;
}

// UTF-16LE (after its byte-order mark) to wide text; lone surrogates become
// U+FFFD.
std::wstring DecodeUtf16Le(const std::string& bytes, size_t start) {
  std::wstring out;
  for (size_t i = start; i + 1 < bytes.size(); i += 2) {
    uint32_t unit = static_cast<uint8_t>(bytes[i]) | (static_cast<uint32_t>(static_cast<uint8_t>(bytes[i + 1])) << 8);
    if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < bytes.size()) {
      uint32_t low = static_cast<uint8_t>(bytes[i + 2]) |
                     (static_cast<uint32_t>(static_cast<uint8_t>(bytes[i + 3])) << 8);
      if (low >= 0xDC00 && low < 0xE000) {
        // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. One element holds it
        // because wchar_t has 32 bits on this platform.
        out.push_back(static_cast<wchar_t>(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00)));
        i += 2;
        continue;
      }
    }
    if (unit >= 0xD800 && unit < 0xE000) unit = 0xFFFD;
    out.push_back(static_cast<wchar_t>(unit));
  }
  return out;
}

// FF FE marks UTF-16LE, as regedit writes it; anything else goes to ToWide as narrow text, without
// the UTF-8 mark if there is one.
std::wstring DecodeHive(const std::string& bytes) {
  if (bytes.size() >= 2 && static_cast<uint8_t>(bytes[0]) == 0xFF && static_cast<uint8_t>(bytes[1]) == 0xFE) {
    return DecodeUtf16Le(bytes, 2);
  }
  if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) return ToWide(bytes.substr(3));
  return ToWide(bytes);
}

std::vector<std::wstring> SplitLines(const std::wstring& text) {
  std::vector<std::wstring> lines;
  size_t start = 0;
  // With <= a final newline yields one more, empty line: "a\n" gives "a" and "". FindValue skips
  // empty lines.
  while (start <= text.size()) {
    size_t end = text.find(L'\n', start);
    if (end == std::wstring::npos) end = text.size();
    std::wstring line = text.substr(start, end - start);
    if (!line.empty() && line.back() == L'\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

// Folds ASCII letters only, so the result doesn't depend on the locale; other letters must match
// exactly.
bool EqualsIgnoringCase(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    wchar_t x = a[i] >= L'A' && a[i] <= L'Z' ? a[i] - L'A' + L'a' : a[i];
    wchar_t y = b[i] >= L'A' && b[i] <= L'Z' ? b[i] - L'A' + L'a' : b[i];
    if (x != y) return false;
  }
  return true;
}

// Reads a quoted text starting at `pos` (the opening quote) with regedit's
// escapes (\\ and \"). Sets `pos` past the closing quote.
std::optional<std::wstring> ReadQuoted(const std::wstring& line, size_t& pos) {
  if (pos >= line.size() || line[pos] != L'"') return std::nullopt;
  std::wstring out;
  for (size_t i = pos + 1; i < line.size(); ++i) {
    // Whatever follows a backslash is taken as it stands, so \" doesn't end the text, and C:\\Temp
    // in the file reads as C:\Temp.
    if (line[i] == L'\\' && i + 1 < line.size()) {
      out.push_back(line[++i]);
      continue;
    }
    if (line[i] == L'"') {
      pos = i + 1;
      return out;
    }
    out.push_back(line[i]);
  }
  return std::nullopt;
}

struct ParsedValue {
  std::wstring name;
  std::optional<RegistryValue> value;  // nothing for a deletion ("Name"=-)
};

// One value line: "Name"=..., or @=... for the default value.
std::optional<ParsedValue> ParseValueLine(const std::wstring& line) {
  ParsedValue parsed;
  size_t pos = 0;
  if (!line.empty() && line[0] == L'@') {
    // The name stays empty, so an empty valueName is what finds the default value.
    pos = 1;
  } else {
    auto name = ReadQuoted(line, pos);
    if (!name) return std::nullopt;
    parsed.name = *name;
  }
  if (pos >= line.size() || line[pos] != L'=') return std::nullopt;
  ++pos;
  if (pos < line.size() && line[pos] == L'"') {
    auto text = ReadQuoted(line, pos);
    if (!text) return std::nullopt;
    parsed.value = RegistryValue{RegistryValueType::kString, *text};
    return parsed;
  }
  // parsed.value stays empty, which sets a deletion apart from a line that fails to parse.
  if (line.compare(pos, std::wstring::npos, L"-") == 0) return parsed;
  // Types such as dword or hex are noted as present, but their data isn't kept.
  parsed.value = RegistryValue{RegistryValueType::kOther, {}};
  return parsed;
}

std::optional<RegistryValue> FindValue(const std::wstring& hive, const std::wstring& section,
                                       const std::wstring& valueName) {
  std::vector<std::wstring> lines = SplitLines(hive);
  std::optional<RegistryValue> found;
  bool keySeen = false;
  bool inKey = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::wstring line = lines[i];
    // hex values continue on the next line after a trailing backslash.
    while (!line.empty() && line.back() == L'\\' && line.find(L"=hex") != std::wstring::npos &&
           i + 1 < lines.size()) {
      line.pop_back();
      line += lines[++i];
    }
    size_t first = line.find_first_not_of(L" \t");
    if (first == std::wstring::npos || line[first] == L';') continue;
    line = line.substr(first);
    if (line[0] == L'[') {
      // The last bracket ends the name, so a key name may itself contain one. A header without a
      // closing bracket matches no key.
      size_t close = line.rfind(L']');
      std::wstring name = close == std::wstring::npos ? std::wstring() : line.substr(1, close - 1);
      inKey = EqualsIgnoringCase(name, section);
      if (inKey) keySeen = true;
      continue;
    }
    if (!inKey) continue;
    auto parsed = ParseValueLine(line);
    // The last match wins, as if the lines were imported in order; a later deletion clears an
    // earlier value.
    if (parsed && EqualsIgnoringCase(parsed->name, valueName)) found = parsed->value;
  }
  if (!keySeen) return std::nullopt;
  return found;
}

}  // namespace

std::wstring CurrentUserRegistryFile() {
  auto overridePath = GetEnvironment("VEX_HKCU_FILE");
  if (overridePath && !overridePath->empty()) return ToWide(*overridePath);
  std::wstring config = ConfigFolder();
  if (config.empty()) return {};
  return config + L"/Brevandyne/HKCU.reg";
}

std::optional<RegistryValue> ReadCurrentUserValue(const std::wstring& subKey, const std::wstring& valueName) {
  std::wstring path = CurrentUserRegistryFile();
  std::optional<std::string> bytes;
  if (!path.empty()) bytes = ReadWholeFile(path);
  std::optional<RegistryValue> value;
  if (bytes) value = FindValue(DecodeHive(*bytes), L"HKEY_CURRENT_USER\\" + subKey, valueName);
  if (!value) SetLastError(kErrorFileNotFound);
  return value;
}

}  // namespace platform
