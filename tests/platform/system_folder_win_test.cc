#include "platform/system_folder.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cwctype>
#include <string>

namespace {

std::wstring WindowsFolder() {
  wchar_t buffer[MAX_PATH + 1] = {};
  UINT n = GetWindowsDirectoryW(buffer, MAX_PATH + 1);
  return std::wstring(buffer, n);
}

std::wstring Upper(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
  return text;
}

TEST(IsSystemFolder, TheWindowsFolderAndBelowOnly) {
  const std::wstring windows = WindowsFolder();
  ASSERT_GT(windows.size(), 3u);
  std::wstring slashed = windows + L"/System32";
  for (wchar_t& c : slashed) c = c == L'\\' ? L'/' : c;
  const std::wstring drive = windows.substr(0, 3);  // "C:\"
  struct Case {
    std::wstring directory;
    bool system;
  } cases[] = {
      {windows, true},
      {windows + L"\\", true},
      {windows + L"\\System32", true},
      {Upper(windows) + L"\\SysWOW64\\x", true},
      {slashed, true},
      {windows + L"old", false},
      {drive + L"Program Files\\Hollow Ridge", false},
      {drive + L"Program Files (x86)\\Steam\\steamapps\\common\\Hollow Ridge", false},
      {drive, false},
      {L"D:\\Games\\Hollow Ridge", false},
      {L"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.directory.begin(), c.directory.end()));
    EXPECT_EQ(platform::IsSystemFolder(c.directory), c.system);
  }
}

}  // namespace
