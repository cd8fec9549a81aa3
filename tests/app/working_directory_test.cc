/*
 * Checks how the process's current directory is picked from the executable's path and from a
 * command line option. Each test starts in a fresh temporary folder, takes a mark in the captured
 * log, makes one call, then compares the lines logged since the mark and the resulting directory.
 * The current directory belongs to the whole process, so the fixture saves it and puts it back,
 * and these tests cannot run side by side in one process.
 */
#include "app/working_directory.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "log/text.h"
#include "platform/process.h"
#include "support/log_capture.h"
#include "support/native_path.h"
#include "support/temp_dir.h"

namespace {

class WorkingDirectoryTest : public testing::Test {
 protected:
  void SetUp() override {
    // Saved before the move, as TearDown returns here; it runs before the members are destroyed,
    // so the process has left start_ by the time that folder object goes.
    previous_ = platform::CurrentDirectory();
    ASSERT_TRUE(platform::SetCurrentDirectory(start_.wpath()));
  }
  void TearDown() override { platform::SetCurrentDirectory(previous_); }

  TempDir start_;
  TempDir other_;
  std::wstring previous_;
};

TEST_F(WorkingDirectoryTest, ExecutablePathFailuresKeepTheDirectory) {
  struct Case {
    std::wstring path;
    std::string line;
  } cases[] = {
      {L"", "[  ERROR][     WINDOW]: Failed to get executable path."},
      {L"vexdownloader", "[  ERROR][     WINDOW]: Could not determine executable directory from path: vexdownloader"},
      {other_.wpath() + NativePath(L"/missing/vexdownloader"),
       "[  ERROR][     WINDOW]: Failed to set current working directory to: " + other_.path() +
           NativePath(std::string("/missing"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // A fresh mark per case makes the vector comparison exact: one line, from this case alone.
    size_t mark = logcapture::Mark();
    SetWorkingDirectoryFromExecutablePath(c.path);
    EXPECT_EQ(logcapture::LinesSince(mark), std::vector<std::string>{c.line});
    EXPECT_EQ(platform::CurrentDirectory(), start_.wpath());
  }
}

TEST_F(WorkingDirectoryTest, ExecutableFolderBecomesCurrent) {
  size_t mark = logcapture::Mark();
  // No such program file is created; only the part before the last separator has to exist.
  SetWorkingDirectoryFromExecutablePath(other_.wpath() + NativePath(L"/vexdownloader"));
  EXPECT_TRUE(logcapture::LinesSince(mark).empty());
  EXPECT_EQ(platform::CurrentDirectory(), other_.wpath());
}

TEST_F(WorkingDirectoryTest, OptionWinsWhenItCanBeSet) {
  CommandLineOptions options;
  options.workingDirectory = other_.wpath();
  size_t mark = logcapture::Mark();
  SetWorkingDirectory(options);
  EXPECT_TRUE(logcapture::LinesSince(mark).empty());
  EXPECT_EQ(platform::CurrentDirectory(), other_.wpath());
}

// The test program's own path decides which outcome the fallback has.
std::vector<std::string> ExpectedFallback(const std::wstring& exe) {
  // At 255 characters the path is still usable and nothing is logged; from 256 on the fallback
  // fails with this one line.
  if (exe.size() < 256) return {};
  return {"[  ERROR][     WINDOW]: Failed to get executable path."};
}

TEST_F(WorkingDirectoryTest, MissingOptionDirectoryFallsBackToExecutableFolder) {
  std::wstring exe = platform::ExecutablePath(100000);
  CommandLineOptions options;
  options.workingDirectory = other_.wpath() + NativePath(L"/absent");
  size_t mark = logcapture::Mark();
  SetWorkingDirectory(options);
  // Order matters here: the option's own error comes first, then whatever the fallback logs.
  std::vector<std::string> expected = {"[  ERROR][     WINDOW]: Failed to set working directory from command line to: " +
                                       other_.path() + NativePath(std::string("/absent"))};
  for (const std::string& line : ExpectedFallback(exe)) expected.push_back(line);
  EXPECT_EQ(logcapture::LinesSince(mark), expected);
  // The substr drops the separator too: /a/b/test gives /a/b. With an overlong path both attempts
  // fail and the directory stays at start_.
  EXPECT_EQ(platform::CurrentDirectory(),
            exe.size() < 256 ? exe.substr(0, exe.find_last_of(platform::kPathSeparator)) : start_.wpath());
}

TEST_F(WorkingDirectoryTest, EmptyOptionUsesExecutableFolder) {
  std::wstring exe = platform::ExecutablePath(100000);
  CommandLineOptions options;
  size_t mark = logcapture::Mark();
  SetWorkingDirectory(options);
  // Unlike a missing directory, an option left unset logs nothing of its own before the fallback.
  EXPECT_EQ(logcapture::LinesSince(mark), ExpectedFallback(exe));
  EXPECT_EQ(platform::CurrentDirectory(),
            exe.size() < 256 ? exe.substr(0, exe.find_last_of(platform::kPathSeparator)) : start_.wpath());
}

// A folder of the system on this platform that exists.
std::wstring SystemProgramFolder() {
  // Decided at run time by whether SystemRoot is set. The folder has to exist because the explicit
  // option below really enters it.
  std::optional<std::string> windows = platform::GetEnvironment("SystemRoot");
  return windows ? ToWide(*windows) + L"\\System32" : L"/usr/lib";
}

// The program's folder is refused only as the default: an explicit
// -workingdir is the caller's choice, and another folder stays usable.
TEST_F(WorkingDirectoryTest, SystemFolderIsNeverTheDefault) {
  const std::wstring system = SystemProgramFolder();
  const std::string refusal = "[  ERROR][     WINDOW]: The program's folder " + ToUtf8(system) +
                              " is a system folder and keeps no state: start it with -workingdir <game folder>; "
                              "nothing was changed";
  size_t mark = logcapture::Mark();
  EXPECT_FALSE(SetWorkingDirectoryFromExecutablePath(system + NativePath(L"/vexdownloader")));
  EXPECT_EQ(logcapture::LinesSince(mark), std::vector<std::string>{refusal});
  EXPECT_EQ(platform::CurrentDirectory(), start_.wpath());

  CommandLineOptions options;
  options.workingDirectory = system;
  mark = logcapture::Mark();
  EXPECT_TRUE(SetWorkingDirectory(options));
  EXPECT_TRUE(logcapture::LinesSince(mark).empty());
  EXPECT_EQ(platform::CurrentDirectory(), system);
  // Steps out of the system folder again, so the last call starts from an ordinary directory.
  ASSERT_TRUE(platform::SetCurrentDirectory(start_.wpath()));

  mark = logcapture::Mark();
  // An earlier refusal does not stick: the same function accepts another folder straight after.
  EXPECT_TRUE(SetWorkingDirectoryFromExecutablePath(other_.wpath() + NativePath(L"/vexdownloader")));
  EXPECT_TRUE(logcapture::LinesSince(mark).empty());
}

}  // namespace
