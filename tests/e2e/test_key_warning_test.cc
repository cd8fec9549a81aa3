// A program that pins the repository's test keys says so in its log, once,
// right after the start banner; a program with real keys says nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gvs/gvs_keys.h"
#include "support/log_capture.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

// Compared with whole log lines, so the padding inside the tag counts as much as the words.
const char kWarning[] =
    "[WARNING][        JWT]: This program trusts the GVS test keys: tokens signed with their published private "
    "halves are accepted. Not for release.";

// Only whole-line matches count: a warning with anything before or after it would count as zero.
size_t Count(const std::vector<std::string>& lines, const std::string& wanted) {
  size_t n = 0;
  for (const std::string& line : lines) {
    if (line == wanted) ++n;
  }
  return n;
}

}  // namespace

TEST(TestKeyWarning, StartUpLogSaysWhetherTheProgramTrustsTestKeys) {
  TempDir dir;
  TempDir crashData;
  // Temporary and data files go to a second folder, apart from the working directory that holds
  // the log.
  const EnvList environment = {{"DISPLAY", "\x01"},
                               {"VEX_INGEST_HOST", ""},
                               {"TMPDIR", crashData.path()},
                               {"XDG_DATA_HOME", crashData.File("data")}};
  ProcessResult run = RunProcess({VEX_BIN_DIR "/vexdownloader", "-workingdir", dir.path()}, dir.path(), environment);
  ASSERT_TRUE(run.started);
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitCode, 0) << run.output;

  std::vector<std::string> lines = logcapture::SplitLogLines(ReadFileBytes(dir.File("vexdownloader.log")));
  // Banner, warning and closing line make three; stopping here also keeps front(), back() and
  // lines[1] within bounds.
  ASSERT_GE(lines.size(), 3u);
  // rfind from position 0 is a prefix test, so whatever follows the last dash may vary.
  EXPECT_EQ(lines.front().rfind("[   INFO][           ]: == Initialization - VEX Downloader v0.02 - ", 0), 0u)
      << lines.front();
  if (GvsKeysAreTestKeys()) {
    EXPECT_EQ(lines[1], kWarning);
    // The check of lines[1] fixes the place; this one catches a repeat further down.
    EXPECT_EQ(Count(lines, kWarning), 1u);
  } else {
    EXPECT_EQ(Count(lines, kWarning), 0u);
  }
  EXPECT_EQ(lines.back(), "[   INFO][           ]: == Closing the logfile ==");
}
