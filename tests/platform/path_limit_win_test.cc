// Windows keeps the 256-character buffers of the directory helper,
// whatever a character's size.
#include "platform/path_limit.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(PathLimitWin, TwoHundredFiftySixCharactersAreTooLong) {
  struct Case {
    const char* name;
    std::wstring path;
    bool tooLong;
  } cases[] = {
      {"255 characters", L"C:\\" + std::wstring(252, L'p'), false},
      {"256 characters", L"C:\\" + std::wstring(253, L'p'), true},
      {"255 characters outside ASCII", L"C:\\" + std::wstring(252, L'\u00e9'), false},
      {"empty", L"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::IsPathTooLong(c.path), c.tooLong);
  }
}

}  // namespace
