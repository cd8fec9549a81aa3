#include "platform/host_ca_bundle.h"

#include <windows.h>

#include "log/text.h"
#include "platform/process.h"

namespace platform {
namespace {

constexpr const char* kHostBundle = "/etc/ssl/certs/ca-certificates.crt";

using WineGetVersion = const char*(CDECL*)();
using WineGetDosFileName = WCHAR*(CDECL*)(const char*);

// Wine exports these; Windows does not.
template <typename Function>
Function WineExport(const wchar_t* module, const char* name) {
  HMODULE handle = GetModuleHandleW(module);
  if (handle == nullptr) return nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(handle, name)));
}

std::wstring DosPathOf(const std::string& unixPath) {
  auto toDos = WineExport<WineGetDosFileName>(L"kernel32.dll", "wine_get_dos_file_name");
  if (toDos != nullptr) {
    WCHAR* dos = toDos(unixPath.c_str());
    if (dos != nullptr) {
      std::wstring path = dos;
      HeapFree(GetProcessHeap(), 0, dos);
      return path;
    }
  }
  // Wine's own prefix for a Unix path that no drive letter maps.
  std::wstring path = L"\\\\?\\unix" + ToWide(unixPath);
  for (wchar_t& c : path) {
    if (c == L'/') c = L'\\';
  }
  return path;
}

}  // namespace

std::optional<HostCaBundle> WineHostCaBundle() {
  auto version = WineExport<WineGetVersion>(L"ntdll.dll", "wine_get_version");
  if (version == nullptr) return std::nullopt;
  std::optional<std::string> configured = GetEnvironment("VEX_HOST_CA_BUNDLE");
  HostCaBundle bundle;
  bundle.path = ToUtf8(DosPathOf(configured && !configured->empty() ? *configured : kHostBundle));
  const char* text = version();
  bundle.wineVersion = text != nullptr ? text : "";
  return bundle;
}

}  // namespace platform
