#include "platform/system_folder.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <string>

namespace {

TEST(IsSystemFolder, PackageManagerHierarchiesAndNothingElse) {
  struct Case {
    const wchar_t* directory;
    bool system;
  } cases[] = {
      {L"/usr", true},
      {L"/usr/libexec/hollow-ridge-patch-downloader", true},
      {L"/usr/bin", true},
      {L"/usr/local/games/ridge", true},
      {L"/bin", true},
      {L"/sbin", true},
      {L"/lib/x86_64-linux-gnu", true},
      {L"/lib64", true},
      {L"/etc/ridge", true},
      {L"/boot", true},
      // Same first letters, other folders.
      {L"/usrx", false},
      {L"/user/games", false},
      {L"/binaries", false},
      {L"/library", false},
      {L"/etcetera", false},
      // Where games and their state live.
      {L"/opt/hollow-ridge", false},
      {L"/home/player/Games/Hollow Ridge", false},
      {L"/srv/ridge", false},
      {L"/var/games/ridge", false},
      {L"/tmp", false},
      {L"/", false},
      {L"", false},
      {L"usr/lib", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.directory, c.directory + std::wcslen(c.directory)));
    EXPECT_EQ(platform::IsSystemFolder(c.directory), c.system);
  }
}

}  // namespace
