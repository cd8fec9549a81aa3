#include "platform/process.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>
// The interface's name, not the A/W macro of <windows.h>.
#undef SetCurrentDirectory

#include <cstdlib>
#include <vector>

#include "log/text.h"
#include "platform/last_error.h"

namespace platform {
namespace {

std::wstring KnownFolder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  std::wstring result;
  if (SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path) == S_OK && path != nullptr) result = path;
  CoTaskMemFree(path);
  return result;
}

}  // namespace

ModuleHandle CurrentModule() { return GetModuleHandleW(nullptr); }

std::wstring ExecutablePath(size_t capacity) {
  if (capacity == 0 || capacity > 0xFFFFFFFFu) {
    SetLastError(kErrorInvalidParameter);
    return {};
  }
  std::vector<wchar_t> buffer(capacity);
  DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(capacity));
  if (length == 0) return {};
  // A cut path fills the whole buffer: Windows keeps the terminator in it,
  // older systems and Wine do not. Both read as capacity - 1 characters
  // with ERROR_INSUFFICIENT_BUFFER, as Windows documents it.
  if (length >= capacity) {
    SetLastError(kErrorInsufficientBuffer);
    return std::wstring(buffer.data(), capacity - 1);
  }
  return std::wstring(buffer.data(), length);
}

bool SetCurrentDirectory(const std::wstring& path) { return SetCurrentDirectoryW(path.c_str()) != FALSE; }

std::wstring CurrentDirectory() {
  DWORD size = GetCurrentDirectoryW(0, nullptr);
  if (size == 0) return {};
  std::vector<wchar_t> buffer(size);
  DWORD length = GetCurrentDirectoryW(size, buffer.data());
  if (length == 0 || length >= size) return {};
  return std::wstring(buffer.data(), length);
}

uint32_t CurrentProcessId() { return GetCurrentProcessId(); }

uint32_t CurrentThreadId() { return GetCurrentThreadId(); }

// The environment is read in wide form and handed on as UTF-8, so values
// outside the ANSI code page survive.
std::optional<std::string> GetEnvironment(const char* name) {
  std::wstring wideName = ToWide(name);
  DWORD size = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
  if (size == 0) {
    if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::vector<wchar_t> buffer(size);
  DWORD length = GetEnvironmentVariableW(wideName.c_str(), buffer.data(), size);
  if (length >= size) return std::nullopt;
  return ToUtf8(std::wstring_view(buffer.data(), length));
}

// %TEMP% as GetTempPathW resolves it, without its trailing backslash.
std::wstring TemporaryFolder() {
  wchar_t buffer[MAX_PATH + 1];
  DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
  if (length == 0 || length > MAX_PATH) return {};
  std::wstring path(buffer, length);
  if (path.size() > 3 && path.back() == L'\\') path.pop_back();
  return path;
}

std::wstring LocalAppDataFolder() { return KnownFolder(FOLDERID_LocalAppData); }

std::wstring ConfigFolder() { return KnownFolder(FOLDERID_RoamingAppData); }

std::string HostName() {
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1];
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  if (!GetComputerNameW(name, &size)) return "unknown";
  return ToUtf8(std::wstring_view(name, size));
}

}  // namespace platform
