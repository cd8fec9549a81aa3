// Whole runs, as an ordinary user, with a history file that is there but
// cannot be read: one the user may write but not read, a folder, a FIFO.
// The run says why, downloads as usual, and neither deletes what the
// history records nor saves over it; a later run that can read it again
// cleans up after both.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/downloader_world.h"
#include "support/log_capture.h"
#include "support/unprivileged_user.h"

namespace e2e {
namespace {

class UnreadableHistoryRun : public DownloaderWorld {
 protected:
  // Everything the run writes belongs to the user it runs as.
  void GiveWorldToNobody() {
    OpenPathForOthers(dir_.path());
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.path())) {
      if (entry.is_symlink() || entry.path().filename() == "vex_history.json") continue;
      ASSERT_TRUE(GiveToUser(entry.path().string(), kNobodyUid, kNobodyGid)) << entry.path();
    }
    ASSERT_TRUE(GiveToUser(dir_.path(), kNobodyUid, kNobodyGid));
  }

  std::string RunAsNobody() {
    std::vector<std::string> argv = Argv();
    if (CanSwitchUsers()) {
      std::vector<std::string> asUser = AsUserArgv(kNobodyUid, kNobodyGid);
      argv.insert(argv.begin(), asUser.begin(), asUser.end());
    }
    ProcessResult r = RunProcess(argv, dir_.File("start"), Environment(), 60000);
    EXPECT_FALSE(r.timedOut) << "the run waited on the history";
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return ReadFileBytes(dir_.File("start/vexdownloader.log"));
  }
};

TEST_F(UnreadableHistoryRun, IsKeptWithEveryFileItRecords) {
  StartCdn();
  StartGvs({{"cfg", "7"}});
  Publish("alpha", "7");
  struct Case {
    const char* name;
    const char* statedLine;
    std::string reason;
  } cases[] = {
      {"mode 0200", "Failed to read file: vex_history.json", "(Error: 5, Permission denied)"},
      {"a folder", "Failed to read file: vex_history.json", "(Error: 5, Access is denied.)"},
      {"a FIFO", "Failed to get file size: vex_history.json", "(Error: 1, Incorrect function.)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Configure({Entry{}});
    // Version 6 was installed and recorded before; version 7 replaces it.
    for (const std::string& name : Names("alpha", "6")) {
      std::filesystem::create_directories(std::filesystem::path(Destination("alpha", name)).parent_path());
      WriteFileBytes(Destination("alpha", name), "old " + name);
    }
    const std::string recorded = HistoryOf({{"alpha", "6"}});
    std::filesystem::remove_all(HistoryFile());
    const std::string mode = c.name;
    if (mode == "mode 0200") {
      WriteFileBytes(HistoryFile(), recorded);
      ASSERT_EQ(chmod(HistoryFile().c_str(), 0200), 0);
      ASSERT_TRUE(GiveToUser(HistoryFile(), kNobodyUid, kNobodyGid));
    } else if (mode == "a folder") {
      std::filesystem::create_directories(HistoryFile());
      WriteFileBytes(HistoryFile() + "/inside", "kept");
    } else {
      ASSERT_EQ(mkfifo(HistoryFile().c_str(), 0644), 0);
    }
    GiveWorldToNobody();

    const std::string log = RunAsNobody();
    const std::vector<std::string> lines = logcapture::SplitLogLines(log);
    auto at = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) - lines.begin(); };
    const auto stated = at(std::string("[  ERROR][       JSON]: ") + c.statedLine);
    ASSERT_LT(stated, static_cast<long>(lines.size())) << log;
    EXPECT_EQ(at("[  ERROR][       JSON]: Cannot read the download history in " + Work() + " " + c.reason +
                 "; it is kept as it is"),
              stated + 1)
        << log;
    EXPECT_EQ(at("[  ERROR][       JSON]: Failed to load download history from vex_history.json"), stated + 2);
    EXPECT_LT(at("[WARNING][       JSON]: Not saving the download history over vex_history.json, which could not "
                 "be read: what this run placed stays unrecorded"),
              static_cast<long>(lines.size()))
        << log;

    // Downloads went ahead; nothing recorded was deleted or written over.
    ExpectInstalled("alpha", "cfg", "7");
    for (const std::string& name : Names("alpha", "6")) {
      EXPECT_EQ(ReadFileBytes(Destination("alpha", name)), "old " + name) << name;
    }
    struct stat st;
    ASSERT_EQ(lstat(HistoryFile().c_str(), &st), 0);
    if (mode == "mode 0200") {
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(st.st_mode & 07777, 0200u);
      EXPECT_EQ(History(), recorded);
    } else if (mode == "a folder") {
      EXPECT_TRUE(S_ISDIR(st.st_mode));
      EXPECT_EQ(ReadFileBytes(HistoryFile() + "/inside"), "kept");
    } else {
      EXPECT_TRUE(S_ISFIFO(st.st_mode));
    }
  }

  // Readable again, the history that was kept settles the old version.
  std::filesystem::remove_all(HistoryFile());
  WriteFileBytes(HistoryFile(), HistoryOf({{"alpha", "6"}}));
  GiveWorldToNobody();
  RunAsNobody();
  for (const std::string& name : Names("alpha", "6")) EXPECT_FALSE(FileExists(Destination("alpha", name))) << name;
  ExpectInstalled("alpha", "cfg", "7");
  // The version file keeps its place; the new version's files follow it.
  std::string expected = "[\"" + VersionFile("alpha") + "\"";
  for (const std::string& name : Names("alpha", "7")) expected += ",\"" + Destination("alpha", name) + "\"";
  EXPECT_EQ(History(), expected + "]");
}

}  // namespace
}  // namespace e2e
