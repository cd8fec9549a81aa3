// Read-only access to values under HKEY_CURRENT_USER.
//
// On Linux the hive is a text file in the regedit export format
// ("Windows Registry Editor Version 5.00", "[HKEY_CURRENT_USER\Software\...]"
// sections, "Name"="text" for REG_SZ, dword:/hex...: for other types), in
// UTF-8 or in UTF-16LE with a byte-order mark. It is read from
// $VEX_HKCU_FILE, else ${XDG_CONFIG_HOME:-~/.config}/Brevandyne/HKCU.reg.
// Key and value names compare without regard to ASCII letter case, as on
// Windows; when a value appears twice the later one counts, as an import
// would leave it. The file is read on every call: nothing is cached.
#pragma once

#include <optional>
#include <string>

namespace platform {

enum class RegistryValueType {
  kString,  // REG_SZ
  kOther,   // dword, hex and every other type
};

struct RegistryValue {
  RegistryValueType type = RegistryValueType::kOther;
  std::wstring text;  // the string of a REG_SZ value, without terminator
};

// The value `valueName` ("" for the default value) of the key `subKey`
// (below HKEY_CURRENT_USER, "\" separated). Nothing when the file, the key
// or the value is missing, with the last error set to 2.
std::optional<RegistryValue> ReadCurrentUserValue(const std::wstring& subKey, const std::wstring& valueName);

// Where the stand-in file of HKEY_CURRENT_USER is looked for.
std::wstring CurrentUserRegistryFile();

}  // namespace platform
