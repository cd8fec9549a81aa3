// The product version of an executable's version resource, as the crash
// client reads the handler's (the "hlrver" section on Linux, the version
// resource on Windows).
#include <gtest/gtest.h>

#include <string>

#include "log/text.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "platform/process_spawn.h"
#include "platform/version_resource.h"

namespace {

// A program built beside the test program.
std::wstring Program(const char* name) {
  std::wstring self = platform::ExecutablePath(32768);
  return self.substr(0, self.find_last_of(platform::kPathSeparator) + 1) + ToWide(name) + platform::ExecutableSuffix();
}

TEST(HandlerVersion, HandlerBuiltBesideTheTestsIs220) {
  platform::ProductVersion version = platform::ReadProductVersion(Program("hlrCrashHandler"), 4096);
  ASSERT_EQ(version.status, platform::VersionInfoStatus::kOk) << version.error;
  EXPECT_EQ(version.major, 2u);
  EXPECT_EQ(version.minor, 2u);
  EXPECT_EQ(version.build, 0u);
  EXPECT_GT(version.size, 0u);
  EXPECT_LE(version.size, 4096u);
}

TEST(HandlerVersion, FailuresSayWhichStepFailed) {
  // Too small a buffer for the information.
  platform::ProductVersion small = platform::ReadProductVersion(Program("hlrCrashHandler"), 4);
  EXPECT_EQ(small.status, platform::VersionInfoStatus::kTooLarge);
  EXPECT_GT(small.size, 4u);

  // No such file.
  platform::ProductVersion missing = platform::ReadProductVersion(Program("no-such-handler"), 4096);
  EXPECT_EQ(missing.status, platform::VersionInfoStatus::kNoInfo);
  EXPECT_EQ(missing.error, 2u);

  // A program without version information: the test itself. 1813 (no
  // resource of that type) or 1812 (no resources at all).
  platform::ProductVersion none = platform::ReadProductVersion(platform::ExecutablePath(32768), 4096);
  EXPECT_EQ(none.status, platform::VersionInfoStatus::kNoInfo);
  EXPECT_TRUE(none.error == 1812u || none.error == 1813u) << none.error;
}

}  // namespace
