// HKEY_CURRENT_USER itself, read only.
#include "platform/registry.h"

#include <windows.h>

#include <vector>

#include "platform/last_error.h"

namespace platform {
namespace {

// Closes an open key on every path.
class RegistryKey {
 public:
  RegistryKey() = default;
  ~RegistryKey() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;
  HKEY* out() { return &key_; }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

// The longest value read (REG_SZ texts here are a few hundred characters).
constexpr DWORD kMaxValueBytes = 1 << 20;

}  // namespace

std::optional<RegistryValue> ReadCurrentUserValue(const std::wstring& subKey, const std::wstring& valueName) {
  RegistryKey key;
  LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, subKey.c_str(), 0, KEY_READ, key.out());
  if (status != ERROR_SUCCESS) {
    SetLastError(static_cast<uint32_t>(status));
    return std::nullopt;
  }
  DWORD type = 0;
  DWORD bytes = 0;
  status = RegQueryValueExW(key.get(), valueName.c_str(), nullptr, &type, nullptr, &bytes);
  if (status != ERROR_SUCCESS) {
    SetLastError(static_cast<uint32_t>(status));
    return std::nullopt;
  }
  RegistryValue value;
  if (type != REG_SZ) return value;  // kOther: the type alone matters
  if (bytes > kMaxValueBytes) {
    SetLastError(kErrorNotEnoughMemory);
    return std::nullopt;
  }
  std::vector<wchar_t> buffer(bytes / sizeof(wchar_t) + 1, L'\0');
  status = RegQueryValueExW(key.get(), valueName.c_str(), nullptr, &type,
                            reinterpret_cast<BYTE*>(buffer.data()), &bytes);
  if (status != ERROR_SUCCESS || type != REG_SZ) {
    SetLastError(status != ERROR_SUCCESS ? static_cast<uint32_t>(status) : kErrorFileNotFound);
    return std::nullopt;
  }
  // The stored text may or may not carry its terminator.
  size_t length = bytes / sizeof(wchar_t);
  while (length > 0 && buffer[length - 1] == L'\0') --length;
  value.type = RegistryValueType::kString;
  value.text.assign(buffer.data(), length);
  return value;
}

// The hive is the system's own: there is no file to name.
std::wstring CurrentUserRegistryFile() { return {}; }

}  // namespace platform
