// POSIX takes what the kernel takes: PATH_MAX bytes with the terminator,
// NAME_MAX bytes per component, both counted in UTF-8 bytes.
#include "platform/path_limit.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace {

// "/" followed by components of `component` characters `c`, `total`
// characters in all.
std::wstring PathOf(size_t total, size_t component, wchar_t c = L'p') {
  std::wstring path;
  while (path.size() < total) {
    path += L'/';
    size_t n = std::min(component, total - path.size());
    path.append(n, c);
  }
  return path;
}

TEST(PathLimitPosix, RefusesOnlyWhatTheSystemRefuses) {
  struct Case {
    const char* name;
    std::wstring path;
    bool tooLong;
  } cases[] = {
      {"256 characters: beyond the Windows limit, taken", PathOf(256, 100), false},
      {"a game folder of 300+ characters", PathOf(320, 60), false},
      {"PATH_MAX - 1 bytes, the most there is room for", PathOf(PATH_MAX - 1, 200), false},
      {"PATH_MAX bytes: no room for the terminator", PathOf(PATH_MAX, 200), true},
      {"a component of NAME_MAX bytes", PathOf(1 + NAME_MAX, NAME_MAX), false},
      {"a component of NAME_MAX + 1 bytes", PathOf(2 + NAME_MAX, NAME_MAX + 1), true},
      {"a component over NAME_MAX in the middle", PathOf(600, 300) + L"/f.bin", true},
      // Two bytes each in UTF-8: half as many characters reach each limit.
      {"NAME_MAX / 2 + 1 two-byte characters in one component", PathOf(2 + NAME_MAX / 2, NAME_MAX / 2 + 1, L'\u00e9'),
       true},
      {"2,000 characters in 3,980 bytes", PathOf(2000, 100, L'\u00e9'), false},
      {"2,100 characters in 4,179 bytes", PathOf(2100, 100, L'\u00e9'), true},
      {"empty", L"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::IsPathTooLong(c.path), c.tooLong);
  }
}

}  // namespace
