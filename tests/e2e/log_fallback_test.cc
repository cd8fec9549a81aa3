// A start folder the log cannot be made in: the run says what it does on
// standard error, in the log's own format, and does its work all the same.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/downloader_world.h"
#include "support/log_capture.h"
#include "support/unprivileged_user.h"

namespace {

using e2e::DownloaderWorld;

class LogFallback : public DownloaderWorld {
 protected:
  // One run from `start` with its argv prefix; checks the lines that
  // reached standard error and what the run installed.
  void RunAndExpectLogOnStandardError(const std::string& start, const std::vector<std::string>& prefix) {
    std::vector<std::string> argv = Argv();
    argv.insert(argv.begin(), prefix.begin(), prefix.end());
    ProcessResult r = RunProcess(argv, start, Environment(), 180000);
    ASSERT_TRUE(r.started);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    std::vector<std::string> lines = logcapture::SplitLogLines(r.output);
    ASSERT_GE(lines.size(), 3u) << r.output;
    EXPECT_EQ(lines.front().rfind("[   INFO][           ]: == Initialization - VEX Downloader v0.02 - ", 0), 0u)
        << r.output;
    // The output ends with the closing line and its CR LF.
    EXPECT_EQ(r.output.substr(r.output.size() - 2), "\r\n");
    EXPECT_EQ(lines.back(), "[   INFO][           ]: == Closing the logfile ==");
    EXPECT_EQ(lines[lines.size() - 2].rfind("[   INFO][       CORE]: Run summary: 1 entries seen, 0 up to date, "
                                            "4 files placed, 0 skipped, 0 failed, ",
                                            0),
              0u)
        << lines[lines.size() - 2];
    ExpectInstalled("alpha", "cfg", "7");
    EXPECT_EQ(History(), HistoryOf({{"alpha", "7"}}));
  }

  void SetUp() override {
    DownloaderWorld::SetUp();
    StartCdn();
    StartGvs({{"cfg", "7"}});
    Publish("alpha", "7");
    Configure({e2e::Entry{}});
  }
};

TEST_F(LogFallback, FolderNamedLikeTheLog) {
  std::filesystem::create_directories(dir_.File("start/vexdownloader.log"));
  RunAndExpectLogOnStandardError(dir_.File("start"), {});
  EXPECT_TRUE(std::filesystem::is_empty(dir_.File("start/vexdownloader.log")));
}

// As an ordinary user (root writes anywhere): the start folder is root's,
// the working folder and the user's own folders are the user's.
TEST_F(LogFallback, StartFolderNotWritable) {
  const std::string start = dir_.File("start");
  std::vector<std::string> prefix;
  if (CanSwitchUsers()) {
    OpenPathForOthers(start);
    OpenPathForOthers(Work());
    for (const std::string& path : {Work(), GameDir("alpha")}) ASSERT_TRUE(GiveToUser(path, kNobodyUid, kNobodyGid));
    for (const char* folder : {"tmp", "data", "cache", "runtime"}) {
      ASSERT_TRUE(GiveToUser(dir_.File(folder), kNobodyUid, kNobodyGid));
    }
    ASSERT_TRUE(GiveToUser(Work() + "/games", kNobodyUid, kNobodyGid));
    chmod(start.c_str(), 0755);
    prefix = AsUserArgv(kNobodyUid, kNobodyGid);
  } else {
    chmod(start.c_str(), 0555);
  }
  RunAndExpectLogOnStandardError(start, prefix);
  chmod(start.c_str(), 0755);
  EXPECT_FALSE(FileExists(start + "/vexdownloader.log"));
}

}  // namespace
