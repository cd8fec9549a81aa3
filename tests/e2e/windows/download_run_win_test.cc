// Whole runs of vexdownloader.exe under Wine: what a first run fetches, what
// a second one skips, and a failed group.
#include "e2e/windows/windows_run_world.h"

#include "platform/folder_lock.h"
#include "support/log_capture.h"

namespace winrun {
namespace {

TEST_F(WindowsDownloadRun, FirstRunFetchesEverythingAndTheSecondSkipsIt) {
  Entry first{"alpha", "winfirst", "7"};
  Entry second{"beta", "winsecond", "-3"};
  Publish(first);
  Publish(second);
  Configure({first, second});

  std::string log = Run();
  ExpectInstalled(first);
  ExpectInstalled(second);
  std::string expected = "[";
  for (const Entry& e : {first, second}) {
    for (const std::string& name : NamesOf(e)) expected += (expected.size() > 1 ? ",\"" : "\"") + Escaped(Destination(e, name)) + "\"";
  }
  for (const Entry& e : {first, second}) expected += ",\"" + Escaped(VersionFile(e)) + "\"";
  EXPECT_EQ(History(), expected + "]");
  EXPECT_TRUE(Contains(log, "== Closing the logfile ==\r\n")) << log;

  // What is in place is neither fetched nor touched: with the CDN emptied
  // the second run still ends with everything installed.
  std::string historyBefore = History();
  for (size_t i = 0; i < 4; ++i) {
    Unpublish(first, i);
    Unpublish(second, i);
  }
  log = Run();
  EXPECT_FALSE(Contains(log, "HTTP Req[")) << log;
  ExpectInstalled(first);
  ExpectInstalled(second);
  EXPECT_EQ(History(), historyBefore);
}

TEST_F(WindowsDownloadRun, OneMissingFileRemovesItsGroupAndKeepsTheOther) {
  Entry e{"alpha", "wingroups", "7"};
  Publish(e);
  Unpublish(e, 3);  // the dev pack answers 404
  Configure({e});

  std::string log = Run();
  std::vector<std::string> names = NamesOf(e);
  EXPECT_TRUE(FileExists(Destination(e, names[0])));
  EXPECT_TRUE(FileExists(Destination(e, names[1])));
  EXPECT_FALSE(FileExists(Destination(e, names[2])));
  EXPECT_FALSE(FileExists(Destination(e, names[3])));
  EXPECT_FALSE(FileExists(Destination(e, names[3]) + ".tmp"));
  EXPECT_TRUE(FileExists(VersionFile(e)));
  EXPECT_TRUE(Contains(log, "Cleaning up all Dev files for project 'alpha' due to failed downloads")) << log;
  std::string history = History();
  EXPECT_TRUE(Contains(history, Escaped(Destination(e, names[0])))) << history;
  EXPECT_FALSE(Contains(history, Escaped(Destination(e, names[2])))) << history;
  EXPECT_TRUE(Contains(history, Escaped(VersionFile(e)))) << history;
}

// A GUI program has no console, but a caller that hands it standard error
// (here a pipe) gets the log there when the file cannot be made.
TEST_F(WindowsDownloadRun, LogGoesToStandardErrorWhenItsPlaceIsTaken) {
  Entry e{"alpha", "winfirst", "7"};
  Publish(e);
  Configure({e});
  std::filesystem::create_directories(std::filesystem::path(ToWide(dir_.File("vexdownloader.log"))));

  std::string output = RunForOutput();
  EXPECT_EQ(output.rfind("[   INFO][           ]: == Initialization - VEX Downloader v0.02 - ", 10), 10u) << output;
  EXPECT_TRUE(Contains(output, "[   INFO][       CORE]: Run summary: 1 entries seen, 0 up to date, 4 files placed, "
                               "0 skipped, 0 failed, "))
      << output;
  const std::string closing = "[   INFO][           ]: == Closing the logfile ==\r\n";
  ASSERT_GE(output.size(), closing.size());
  EXPECT_EQ(output.substr(output.size() - closing.size()), closing) << output;
  ExpectInstalled(e);
}

// "--version" and "--help" write to the standard output the caller gave
// (CR LF line ends, as a text stream) and start nothing: no log.
TEST(WindowsInformationRequest, AnswersOnTheGivenStandardOutput) {
  // The version as debian/changelog, its one place, has it.
  std::string head = ReadFileBytes(VEX_SOURCE_DIR "/debian/changelog");
  std::string version = head.substr(head.find('(') + 1, head.find(')') - head.find('(') - 1);
  struct Case {
    const char* argument;
    std::string start;
  } cases[] = {
      {"--version", "vexdownloader " + version + "\r\nbuild type: "},
      {"-h", "Usage: vexdownloader [-workingdir DIR]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    TempDir dir;
    ProcessResult r = RunProcess({ProgramFolder() + "\\vexdownloader.exe", c.argument}, dir.path(),
                                 {{"VEX_INGEST_HOST", "\x01"}}, 60000);
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output.rfind(c.start, 0), 0u) << r.output;
    EXPECT_FALSE(Contains(r.output, "\n\n")) << "every line feed comes after a carriage return";
    EXPECT_FALSE(FileExists(dir.File("vexdownloader.log")));
  }
}

// This test process holds the folders as another downloader would: the
// program, a process of its own, must find them held. A folder at the lock
// file's place takes nothing away from the lock.
TEST_F(WindowsDownloadRun, FoldersAnotherRunHoldsAreLeftAlone) {
  Entry e{"alpha", "winfirst", "7"};
  Publish(e);
  Configure({e});
  std::filesystem::create_directories(std::filesystem::path(ToWide(dir_.File("vex_history.json.lock\\inside"))));
  const std::string downloadFolder = ProjectDir(e) + "\\main\\extvex";
  std::filesystem::create_directories(std::filesystem::path(ToWide(downloadFolder)));
  {
    platform::FolderLocks otherRun;
    ASSERT_EQ(otherRun.Lock(ToWide(dir_.path())), platform::FolderLockResult::kHeld);
    std::string log = Run();
    EXPECT_TRUE(Contains(log, "[  ERROR][       CORE]: Another downloader is using the folder " + dir_.path() +
                                  " (vex_history.json.lock is locked); this run changes nothing\r\n"))
        << log;
    EXPECT_FALSE(FileExists(dir_.File("vex_history.json")));
  }
  {
    platform::FolderLocks otherRun;
    ASSERT_EQ(otherRun.Lock(ToWide(downloadFolder)), platform::FolderLockResult::kHeld);
    std::string log = Run();
    EXPECT_TRUE(Contains(log, "[  ERROR][       CORE]: Another downloader is using the folder " + downloadFolder +
                                  "; this run changes nothing in it\r\n"))
        << log;
    for (const std::string& name : NamesOf(e)) EXPECT_FALSE(FileExists(Destination(e, name))) << name;
    EXPECT_FALSE(FileExists(VersionFile(e)));
    EXPECT_EQ(History(), "[]");
  }
  std::string log = Run();
  EXPECT_FALSE(Contains(log, "Another downloader")) << log;
  EXPECT_FALSE(Contains(log, "without the one-run lock")) << log;
  ExpectInstalled(e);
}

// A history that is there but cannot be read, a folder in its place or a
// file another program holds without sharing, is kept: the run says why and
// installs as usual, and neither deletes the files the history records nor
// writes over it.
TEST_F(WindowsDownloadRun, HistoryThatCannotBeReadIsKeptWithTheFilesItRecords) {
  Entry e{"alpha", "winfirst", "7"};
  Entry old{"alpha", "winfirst", "6"};
  Publish(e);
  Configure({e});
  const std::string historyFile = dir_.File("vex_history.json");
  std::string recorded = "[";
  for (const std::string& name : NamesOf(old)) {
    recorded += (recorded.size() > 1 ? ",\"" : "\"") + Escaped(Destination(old, name)) + "\"";
  }
  recorded += "]";
  struct Case {
    const char* name;
    bool folder;
    DWORD error;
  } cases[] = {{"a folder in its place", true, ERROR_ACCESS_DENIED},
               {"held without sharing", false, ERROR_SHARING_VIOLATION}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& name : NamesOf(old)) {
      std::filesystem::create_directories(std::filesystem::path(ToWide(Destination(old, name))).parent_path());
      WriteFileBytes(Destination(old, name), "old " + name);
    }
    std::filesystem::remove_all(std::filesystem::path(ToWide(historyFile)));
    HANDLE holder = INVALID_HANDLE_VALUE;
    if (c.folder) {
      std::filesystem::create_directories(std::filesystem::path(ToWide(historyFile + "\\inside")));
    } else {
      WriteFileBytes(historyFile, recorded);
      holder = CreateFileW(ToWide(historyFile).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
      ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    }
    std::string log = Run();
    if (holder != INVALID_HANDLE_VALUE) CloseHandle(holder);

    // The stated line, the folder with the reason, the entry point's line.
    const std::vector<std::string> lines = logcapture::SplitLogLines(log);
    const auto stated = std::find(lines.begin(), lines.end(),
                                  "[  ERROR][       JSON]: Failed to read file: vex_history.json");
    ASSERT_LT(stated + 2, lines.end()) << log;
    EXPECT_TRUE(Contains(stated[1], "[  ERROR][       JSON]: Cannot read the download history in ")) << stated[1];
    EXPECT_TRUE(Contains(stated[1], " (Error: " + std::to_string(c.error) + ", ")) << stated[1];
    EXPECT_TRUE(Contains(stated[1], "; it is kept as it is")) << stated[1];
    EXPECT_EQ(stated[2], "[  ERROR][       JSON]: Failed to load download history from vex_history.json");
    EXPECT_TRUE(Contains(log, "[WARNING][       JSON]: Not saving the download history over vex_history.json, which "
                              "could not be read: what this run placed stays unrecorded\r\n"))
        << log;
    ExpectInstalled(e);
    for (const std::string& name : NamesOf(old)) {
      EXPECT_EQ(ReadFileBytes(Destination(old, name)), "old " + name) << name;
    }
    if (c.folder) {
      EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::path(ToWide(historyFile + "\\inside"))));
    } else {
      EXPECT_EQ(History(), recorded);
    }
  }
}

}  // namespace
}  // namespace winrun
