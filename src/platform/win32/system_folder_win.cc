#include "platform/system_folder.h"

#include <windows.h>

#include <cwctype>

namespace platform {

namespace {

// Lower case with "\" separators and no trailing separator.
std::wstring Normalised(std::wstring path) {
  for (wchar_t& c : path) c = c == L'/' ? L'\\' : static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  while (path.size() > 3 && path.back() == L'\\') path.pop_back();
  return path;
}

}  // namespace

bool IsSystemFolder(const std::wstring& directory) {
  wchar_t buffer[MAX_PATH + 1] = {};
  UINT n = GetWindowsDirectoryW(buffer, MAX_PATH + 1);
  if (n == 0 || n > MAX_PATH) return false;
  std::wstring windows = Normalised(std::wstring(buffer, n));
  std::wstring path = Normalised(directory);
  if (path.compare(0, windows.size(), windows) != 0) return false;
  return path.size() == windows.size() || path[windows.size()] == L'\\';
}

}  // namespace platform
