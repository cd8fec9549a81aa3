// Whole runs that meet what users meet: a second downloader on the same
// folder, links planted where the program writes, FIFOs where files
// belong, a history naming other people's files, and an update watched
// from outside while it runs.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <regex>
#include <string>
#include <vector>

#include "e2e/downloader_world.h"
#include "support/log_capture.h"
#include "support/unprivileged_user.h"

namespace e2e {
namespace {

class RunSafety : public DownloaderWorld {};

TEST_F(RunSafety, SecondRunOnTheSameFolderChangesNothing) {
  StartCdn(1 << 20);  // the packs take about three seconds
  StartGvs({{"cfg", "7"}});
  Publish("alpha", "7", 3 << 20);
  Configure({Entry{}});

  const std::string firstStart = dir_.File("start");
  const std::string secondStart = dir_.File("second");
  std::filesystem::create_directories(secondStart);
  BackgroundProcess first;
  ASSERT_TRUE(first.Start(Argv(), firstStart, Environment(), dir_.File("first.out")));
  const std::string pack = Destination("alpha", Names("alpha", "7")[1]);
  ASSERT_TRUE(WaitFor([&] { return SizeOf(pack + ".tmp") > 0; }, 30000)) << "the first run never got going";

  std::string log = Run(secondStart);
  EXPECT_TRUE(Contains(log, "[  ERROR][       CORE]: Another downloader is using the folder " + Work() +
                                " (vex_history.json.lock is locked); this run changes nothing\r\n"))
      << log;
  EXPECT_TRUE(Contains(log, "== Closing the logfile ==")) << log;
  EXPECT_FALSE(Contains(log, "HTTP Req[")) << log;
  EXPECT_EQ(gvs_.RequestLog().size(), 1u) << "the second run asked nothing";
  EXPECT_TRUE(first.Running()) << "the second run must not end the first";
  EXPECT_GT(SizeOf(pack + ".tmp"), 0u) << "the second run must not touch the first one's files";

  int status = 0;
  ASSERT_TRUE(first.Wait(60000, &status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ExpectInstalled("alpha", "cfg", "7");
  EXPECT_EQ(History(), HistoryOf({{"alpha", "7"}}));

  // A third run finds everything in place and requests no file: it would
  // fail on the emptied CDN.
  std::filesystem::remove_all(dir_.File("cdn/7"));
  log = Run();
  EXPECT_FALSE(Contains(log, "HTTP Req[")) << log;
  ExpectInstalled("alpha", "cfg", "7");
  EXPECT_EQ(History(), HistoryOf({{"alpha", "7"}}));
}

// Whatever stands where the lock file belongs, and a second working
// directory naming the same game folder: a second run started while the
// first downloads changes nothing, and the first one's files, version file
// and history come out exact.
TEST_F(RunSafety, SecondRunCannotDislodgeTheFirst) {
  enum Plant { kFifo, kLink, kDanglingLink, kFolder, kUnreadableFile, kOtherWorkingDirectory };
  struct Case {
    const char* name;
    Plant plant;
  } cases[] = {
      {"FIFO at the lock file", kFifo},
      {"link to a file of the user's", kLink},
      {"dangling link", kDanglingLink},
      {"folder", kFolder},
      {"file the runs may not open (another user's)", kUnreadableFile},
      {"second working directory on the same game folder", kOtherWorkingDirectory},
  };
  StartCdn(1 << 20);  // the packs take about three seconds
  StartGvs({{"cfg", "7"}});
  Publish("alpha", "7", 3 << 20);
  const std::string lockFile = Work() + "/vex_history.json.lock";
  const std::string victim = dir_.File("victim");
  const std::string nowhere = dir_.File("nowhere/victim");
  const std::string otherWork = dir_.File("work2");
  const std::string secondStart = dir_.File("second");
  std::filesystem::create_directories(secondStart);
  // Root opens any file: the runs then go as an ordinary user.
  const bool asNobody = CanSwitchUsers();
  if (asNobody) {
    OpenPathForOthers(Work());
    for (const char* folder : {"start", "second", "tmp", "data", "cache", "runtime"}) {
      ASSERT_TRUE(GiveToUser(dir_.File(folder), kNobodyUid, kNobodyGid));
    }
  }
  auto argvFor = [&](const std::string& work) {
    std::vector<std::string> argv = asNobody ? AsUserArgv(kNobodyUid, kNobodyGid) : std::vector<std::string>{};
    const std::vector<std::string> program = {kProgram, "-workingdir", work, "-windowmode", "hidden"};
    argv.insert(argv.end(), program.begin(), program.end());
    return argv;
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(Work());
    std::filesystem::remove_all(otherWork);
    std::filesystem::create_directories(Work());
    Configure({Entry{}});
    WriteFileBytes(victim, "the user's own file");
    switch (c.plant) {
      case kFifo: ASSERT_EQ(mkfifo(lockFile.c_str(), 0666), 0); break;
      case kLink: std::filesystem::create_symlink(victim, lockFile); break;
      case kDanglingLink: std::filesystem::create_symlink(nowhere, lockFile); break;
      case kFolder: std::filesystem::create_directories(lockFile + "/inside"); break;
      case kUnreadableFile:
        WriteFileBytes(lockFile, "");
        std::filesystem::permissions(lockFile, std::filesystem::perms::none);
        break;
      case kOtherWorkingDirectory:
        std::filesystem::create_directories(otherWork);
        std::filesystem::copy_file(Work() + "/vexconfig.json", otherWork + "/vexconfig.json");
        break;
    }
    if (asNobody) {
      for (const std::string& folder : {Work(), Work() + "/games", GameDir("alpha"), otherWork}) {
        if (FileExists(folder)) {
          ASSERT_TRUE(GiveToUser(folder, kNobodyUid, kNobodyGid)) << folder;
        }
      }
    }

    BackgroundProcess first;
    ASSERT_TRUE(first.Start(argvFor(Work()), dir_.File("start"), Environment(), dir_.File("first.out")));
    const std::string pack = Destination("alpha", Names("alpha", "7")[1]);
    ASSERT_TRUE(WaitFor([&] { return SizeOf(pack + ".tmp") > 0; }, 30000)) << "the first run never got going";

    const bool sameWork = c.plant != kOtherWorkingDirectory;
    ProcessResult second =
        RunProcess(argvFor(sameWork ? Work() : otherWork), secondStart, Environment(), 60000);
    EXPECT_FALSE(second.timedOut);
    EXPECT_EQ(second.exitCode, 0) << second.output;
    EXPECT_TRUE(first.Running()) << "the first run must still be downloading";
    const std::string log = ReadFileBytes(secondStart + "/vexdownloader.log");
    const std::string busy =
        sameWork ? "[  ERROR][       CORE]: Another downloader is using the folder " + Work() +
                       " (vex_history.json.lock is locked); this run changes nothing\r\n"
                 : "[  ERROR][       CORE]: Another downloader is using the folder " + ExtVex("alpha") +
                       "; this run changes nothing in it\r\n";
    EXPECT_EQ(CountOf(log, busy), 1u) << log;
    EXPECT_FALSE(Contains(log, "without the one-run lock")) << log;
    EXPECT_FALSE(Contains(log, "HTTP Req[")) << log;

    int status = 0;
    ASSERT_TRUE(first.Wait(60000, &status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::string firstLog = ReadFileBytes(dir_.File("start/vexdownloader.log"));
    EXPECT_FALSE(Contains(firstLog, "without the one-run lock")) << firstLog;
    ExpectInstalled("alpha", "cfg", "7");
    EXPECT_EQ(History(), HistoryOf({{"alpha", "7"}}));
    EXPECT_EQ(ReadFileBytes(victim), "the user's own file");
    EXPECT_FALSE(FileExists(nowhere));
    // The second working directory's run recorded nothing of the folder it
    // left alone.
    if (!sameWork) {
      EXPECT_EQ(ReadFileBytes(otherWork + "/vex_history.json"), "[]");
    }
    std::filesystem::remove_all(lockFile);
  }
}

// Two runs started from one folder write one log: the second, busy run
// neither empties the file under the first nor writes over its lines.
TEST_F(RunSafety, SecondRunFromTheSameStartFolderKeepsTheFirstRunsLog) {
  StartCdn(1 << 20);  // the packs take about three seconds
  StartGvs({{"cfg", "7"}});
  Publish("alpha", "7", 3 << 20);
  Configure({Entry{}});

  const std::string start = dir_.File("start");
  BackgroundProcess first;
  ASSERT_TRUE(first.Start(Argv(), start, Environment(), dir_.File("first.out")));
  const std::string pack = Destination("alpha", Names("alpha", "7")[1]);
  ASSERT_TRUE(WaitFor([&] { return SizeOf(pack + ".tmp") > 0; }, 30000)) << "the first run never got going";
  Run(start);
  int status = 0;
  ASSERT_TRUE(first.Wait(60000, &status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ExpectInstalled("alpha", "cfg", "7");
  const std::string shared = ReadFileBytes(start + "/vexdownloader.log");

  // What the first run logs on its own: the same run again, from scratch.
  std::filesystem::remove_all(GameDir("alpha") + "/main");
  std::filesystem::remove(HistoryFile());
  const std::string alone = dir_.File("alone");
  std::filesystem::create_directories(alone);
  // The run summary's time differs from run to run.
  auto withoutSeconds = [](std::vector<std::string> lines) {
    const std::regex seconds("^(\\[   INFO\\]\\[       CORE\\]: Run summary: .*, )[0-9.]+ seconds$");
    for (std::string& line : lines) line = std::regex_replace(line, seconds, "$1N seconds");
    return lines;
  };
  const std::vector<std::string> firstLines = withoutSeconds(logcapture::SplitLogLines(Run(alone)));
  ASSERT_GT(firstLines.size(), 2u);

  const std::vector<std::string> lines = withoutSeconds(logcapture::SplitLogLines(shared));
  for (const std::string& line : lines) {
    EXPECT_TRUE(line.size() > 25 && line.compare(0, 1, "[") == 0 && line.find("]: ") == 21) << "cut line: " << line;
  }
  EXPECT_EQ(lines.front(), firstLines.front());
  EXPECT_EQ(std::count(lines.begin(), lines.end(), firstLines.front()), 2) << shared;
  EXPECT_EQ(std::count(lines.begin(), lines.end(), firstLines.back()), 2) << shared;
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "[  ERROR][       CORE]: Another downloader is using the folder " + Work() +
                           " (vex_history.json.lock is locked); this run changes nothing"),
            1)
      << shared;
  // The first run's lines, every one of them, in their order.
  size_t found = 0;
  for (const std::string& line : lines) {
    if (found < firstLines.size() && line == firstLines[found]) ++found;
  }
  EXPECT_EQ(found, firstLines.size()) << "first run's line " << found << " is missing: "
                                      << (found < firstLines.size() ? firstLines[found] : "") << "\n"
                                      << shared;
}

// A second run started just as the first has the whole pack and is moving
// it into place, killed a second later: the first run's file is whole.
TEST_F(RunSafety, SecondRunDuringTheFinalMoveLeavesTheFileWhole) {
  constexpr size_t kPackBytes = 96u << 20;
  StartCdn(48u << 20);
  StartGvs({{"cfg", "7"}});
  Publish("alpha", "7", kPackBytes);
  Configure({Entry{}});

  BackgroundProcess first;
  ASSERT_TRUE(first.Start(Argv(), dir_.File("start"), Environment(), dir_.File("first.out")));
  const std::string pack = Destination("alpha", Names("alpha", "7")[1]);
  ASSERT_TRUE(WaitFor([&] { return SizeOf(pack + ".tmp") >= kPackBytes || FileExists(pack); }, 60000));

  const std::string secondStart = dir_.File("second");
  std::filesystem::create_directories(secondStart);
  BackgroundProcess second;
  ASSERT_TRUE(second.Start(Argv(), secondStart, Environment(), dir_.File("second.out")));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  second.Signal(SIGKILL);
  int status = 0;
  EXPECT_TRUE(second.Wait(10000, &status));

  ASSERT_TRUE(first.Wait(120000, &status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(SizeOf(pack), kPackBytes);
  EXPECT_TRUE(ReadFileBytes(pack) == Published(Names("alpha", "7")[1])) << "the pack was cut or mixed";
  ExpectInstalled("alpha", "cfg", "7");
  EXPECT_EQ(History(), HistoryOf({{"alpha", "7"}}));
}

// Links planted wherever the program creates a file point at files of the
// user's; none of them changes, and every file the run leaves is a regular
// file of its own.
TEST_F(RunSafety, PlantedLinksAreNeverFollowed) {
  StartCdn();
  StartGvs({{"cfg", "7"}});
  Publish("alpha", "7");
  const std::vector<std::string> names = Names("alpha", "7");
  std::filesystem::remove(Served(names[2]));  // the dev manifest answers 404
  Configure({Entry{}});
  std::filesystem::create_directories(ExtVex("alpha") + "/7");

  std::filesystem::create_directories(dir_.File("victims"));
  std::vector<std::pair<std::string, std::string>> plants = {
      {"download's temporary", Destination("alpha", names[0]) + ".tmp"},
      {"temporary of a 404", Destination("alpha", names[2]) + ".tmp"},
      {"destination itself", Destination("alpha", names[1])},
      {"history's temporary", HistoryFile() + ".new"},
      {"version file's temporary", VersionFile("alpha") + ".new"},
      {"version file", VersionFile("alpha")},
      {"lock file", Work() + "/vex_history.json.lock"},
      {"log", dir_.File("start/vexdownloader.log")},
  };
  for (size_t i = 0; i < plants.size(); ++i) {
    std::string victim = dir_.File("victims/" + std::to_string(i));
    WriteFileBytes(victim, "the user's own file " + std::to_string(i));
    std::filesystem::create_symlink(victim, plants[i].second);
  }

  ProcessResult r = RunProcess(Argv(), dir_.File("start"), Environment(), 120000);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0) << r.output;

  for (size_t i = 0; i < plants.size(); ++i) {
    SCOPED_TRACE(plants[i].first);
    EXPECT_EQ(ReadFileBytes(dir_.File("victims/" + std::to_string(i))), "the user's own file " + std::to_string(i));
  }
  // The standard group is in place as regular files; the dev group failed
  // and left nothing.
  for (size_t i : {0, 1}) {
    EXPECT_TRUE(IsRegularFile(Destination("alpha", names[i]))) << names[i];
    EXPECT_EQ(ReadFileBytes(Destination("alpha", names[i])), Published(names[i]));
    EXPECT_FALSE(std::filesystem::is_symlink(Destination("alpha", names[i]) + ".tmp")) << names[i];
  }
  for (size_t i : {2, 3}) EXPECT_FALSE(FileExists(Destination("alpha", names[i]))) << names[i];
  EXPECT_TRUE(IsRegularFile(VersionFile("alpha")));
  EXPECT_EQ(ReadFileBytes(VersionFile("alpha")), VersionFileText("cfg", "7"));
  EXPECT_TRUE(IsRegularFile(HistoryFile()));
  EXPECT_EQ(History(), "[\"" + Destination("alpha", names[0]) + "\",\"" + Destination("alpha", names[1]) + "\",\"" +
                           VersionFile("alpha") + "\"]");
}

// A file-size limit below the pack's size: the write that would pass it
// fails like a full disk (no signal ends the run), the pack's group is
// cleaned up and the rest is installed and recorded.
TEST_F(RunSafety, FileSizeLimitFailsTheGroupInsteadOfEndingTheRun) {
  StartCdn();
  StartGvs({{"cfg", "7"}});
  Publish("alpha", "7");
  const std::vector<std::string> names = Names("alpha", "7");
  WriteFileBytes(Served(names[1]), Pattern(3 << 20, 1));  // the standard pack: 3 MiB
  Configure({Entry{}});

  std::vector<std::string> argv = {"/usr/bin/prlimit", "--fsize=1048576", "--"};
  std::vector<std::string> program = Argv();
  argv.insert(argv.end(), program.begin(), program.end());
  ProcessResult r = RunProcess(argv, dir_.File("start"), Environment(), 60000);
  EXPECT_EQ(r.termSignal, 0);
  EXPECT_EQ(r.exitCode, 0) << r.output;
  const std::string log = ReadFileBytes(dir_.File("start/vexdownloader.log"));
  EXPECT_TRUE(Contains(log, "'" + cdn_.BaseUrl() + names[1] +
                                "': Failed writing received data to disk/application\r\n"))
      << log;
  EXPECT_TRUE(Contains(log, "== Closing the logfile ==\r\n")) << log;
  for (const std::string& name : names) EXPECT_FALSE(FileExists(Destination("alpha", name) + ".tmp")) << name;
  for (size_t i : {0, 1}) EXPECT_FALSE(FileExists(Destination("alpha", names[i]))) << names[i];
  for (size_t i : {2, 3}) EXPECT_EQ(ReadFileBytes(Destination("alpha", names[i])), Published(names[i])) << names[i];
  EXPECT_EQ(ReadFileBytes(VersionFile("alpha")), VersionFileText("cfg", "7"));
  EXPECT_EQ(History(), "[\"" + Destination("alpha", names[2]) + "\",\"" + Destination("alpha", names[3]) + "\",\"" +
                           VersionFile("alpha") + "\"]");
}

// A FIFO in place of the configuration or the history would block a plain
// open for good; the run reports an I/O error and ends as usual.
TEST_F(RunSafety, FifoAsConfigurationOrHistoryEndsPromptly) {
  StartCdn();
  StartGvs({{"cfg", "7"}});
  Publish("alpha", "7");
  struct Case {
    const char* name;
    const char* fifo;
    std::vector<std::string> lines;
  } cases[] = {
      {"configuration",
       "vexconfig.json",
       {"[  ERROR][       JSON]: Failed to load download configuration from 'vexconfig.json': [IOError] GetFileSize "
        "failed with error 1"}},
      {"history",
       "vex_history.json",
       {"[  ERROR][       JSON]: Failed to get file size: vex_history.json",
        "[  ERROR][       JSON]: Cannot read the download history in " + Work() +
            " (Error: 1, Incorrect function.); it is kept as it is",
        "[  ERROR][       JSON]: Failed to load download history from vex_history.json"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Configure({Entry{}});
    std::filesystem::remove(Work() + "/" + c.fifo);
    ASSERT_EQ(mkfifo((Work() + "/" + c.fifo).c_str(), 0644), 0);
    ProcessResult r = RunProcess(Argv(), dir_.File("start"), Environment(), 30000);
    ASSERT_FALSE(r.timedOut) << "the run waited on the FIFO";
    EXPECT_EQ(r.exitCode, 0) << r.output;
    const std::string log = ReadFileBytes(dir_.File("start/vexdownloader.log"));
    for (const std::string& line : c.lines) EXPECT_TRUE(Contains(log, line + "\r\n")) << log;
    EXPECT_TRUE(Contains(log, "== Closing the logfile ==")) << log;
    std::filesystem::remove(Work() + "/" + c.fifo);
  }
  // With the history a FIFO the run still installs its files (and records
  // them nowhere: the FIFO stays, see unreadable_history_run_test.cc).
  ExpectInstalled("alpha", "cfg", "7");
}

TEST_F(RunSafety, HistoryNamingOtherFilesNeverDeletesThem) {
  StartCdn();
  StartGvs({{"cfg", "7"}});
  Publish("alpha", "7");
  Configure({Entry{}});
  const std::vector<std::string> foreign = {
      dir_.File("notes.txt"),                      // the user's own file
      Destination("alpha", "7/readme.txt"),        // beside the downloads, not of their making
      ExtVex("alpha") + "/../../settings.json",    // the game's own settings
  };
  std::filesystem::create_directories(ExtVex("alpha") + "/7");
  std::string history = "[";
  for (const std::string& path : foreign) {
    WriteFileBytes(path, "keep me");
    history += (history.size() > 1 ? ",\"" : "\"") + path + "\"";
  }
  WriteFileBytes(HistoryFile(), history + "]");

  std::string log = Run();
  for (const std::string& path : foreign) {
    SCOPED_TRACE(path);
    EXPECT_EQ(ReadFileBytes(path), "keep me");
    EXPECT_EQ(CountOf(log, "[WARNING][       CORE]: Not deleting " + path +
                               ": not a file this program places; dropped from the history\r\n"),
              1u)
        << log;
  }
  ExpectInstalled("alpha", "cfg", "7");
  EXPECT_EQ(History(), HistoryOf({{"alpha", "7"}}));
}

// A damaged history of 400,000 recorded downloads that are long gone
// (15 MB): each is dropped once, in one pass, and the run ends like any
// other (in seconds) instead of spending minutes shifting the list.
TEST_F(RunSafety, HistoryOfVanishedDownloadsIsCleanedUpInOnePass) {
  StartCdn();
  StartGvs({{"cfg", "7"}});
  Publish("alpha", "7");
  Configure({Entry{}});
  const std::string gone = dir_.File("gone/main/extvex/6/pack_a_b");
  std::string history = "[";
  for (int i = 0; i < 400000; ++i) history += (i == 0 ? "\"" : ",\"") + gone + std::to_string(i) + ".bin\"";
  WriteFileBytes(HistoryFile(), history + "]");

  ProcessResult r = RunProcess(Argv(), dir_.File("start"), Environment(), 120000);
  ASSERT_FALSE(r.timedOut) << "the clean-up took minutes";
  EXPECT_EQ(r.exitCode, 0) << r.output;
  const std::string log = ReadFileBytes(dir_.File("start/vexdownloader.log"));
  EXPECT_FALSE(Contains(log, "[  ERROR][       CORE]")) << log.substr(0, 4000);
  EXPECT_FALSE(Contains(log, "[  ERROR][       JSON]")) << log.substr(0, 4000);
  ExpectInstalled("alpha", "cfg", "7");
  EXPECT_EQ(History(), HistoryOf({{"alpha", "7"}}));
}

// A recorded path whose text goes on after a NUL character: the system
// would see only the part before it, a file of the user's, which must
// survive like any other path the program never places.
TEST_F(RunSafety, HistoryPathCutShortByANulNeverDeletesTheFileBeforeIt) {
  StartCdn();
  StartGvs({{"cfg", "7"}});
  Publish("alpha", "7");
  Configure({Entry{}});
  const std::vector<std::pair<std::string, std::string>> hidden = {
      {dir_.File("notes.txt"), "/main/extvex/7/pack_alphabase_2.1.pc.bin"},
      {dir_.File("settings.json"), "/main/extvex/version_alphabase_2.1.pc.json"},
  };
  std::string history = "[";
  for (const auto& [path, tail] : hidden) {
    WriteFileBytes(path, "keep me");
    history += (history.size() > 1 ? ",\"" : "\"") + path + "\\u0000" + tail + "\"";
  }
  WriteFileBytes(HistoryFile(), history + "]");

  std::string log = Run();
  for (const auto& [path, tail] : hidden) {
    SCOPED_TRACE(path);
    EXPECT_EQ(ReadFileBytes(path), "keep me");
    EXPECT_EQ(CountOf(log, "[WARNING][       CORE]: Not deleting " + path), 1u) << log;
  }
  ExpectInstalled("alpha", "cfg", "7");
  EXPECT_EQ(History(), HistoryOf({{"alpha", "7"}}));
}

// Seen from outside while an update from 123 to 124 runs, the version file
// never names a version whose files are not all there.
TEST_F(RunSafety, UpdateNeverShowsAVersionFileWithoutItsFiles) {
  StartCdn(1 << 20);
  StartGvs({{"cfg123", "123"}, {"cfg124", "124"}});
  Publish("alpha", "123");
  Publish("alpha", "124", 2 << 20);  // slow packs
  Entry entry;
  entry.configId = "cfg123";
  Configure({entry});
  Run();
  ExpectInstalled("alpha", "cfg123", "123");

  entry.configId = "cfg124";
  Configure({entry});
  auto allPresent = [&](const std::string& version) {
    for (const std::string& name : Names("alpha", version)) {
      if (!FileExists(Destination("alpha", name))) return false;
    }
    return true;
  };
  auto versionNamed = [&](const std::string& text) -> std::string {
    if (Contains(text, "\"version\": 123,")) return "123";
    if (Contains(text, "\"version\": 124,")) return "124";
    return text.empty() ? "" : "other";
  };
  BackgroundProcess update;
  ASSERT_TRUE(update.Start(Argv(), dir_.File("start"), Environment(), dir_.File("update.out")));
  size_t samples = 0;
  bool sawNeither = false;
  std::vector<std::string> faults;
  while (update.Running()) {
    // The files are looked at between two reads of the version file: 123
    // still named after the look means its files were there during it;
    // 124 named before the look means its files must be there.
    std::string before = versionNamed(FileExists(VersionFile("alpha")) ? ReadFileBytes(VersionFile("alpha")) : "");
    bool old = allPresent("123");
    bool fresh = allPresent("124");
    std::string after = versionNamed(FileExists(VersionFile("alpha")) ? ReadFileBytes(VersionFile("alpha")) : "");
    if (after == "123" && !old) faults.push_back("version file says 123 while its files are gone");
    if (before == "124" && !fresh) faults.push_back("version file says 124 before its files are in place");
    if (before == "other" || after == "other") faults.push_back("version file half written");
    if (!old && !fresh && before.empty() && after.empty()) sawNeither = true;
    ++samples;
  }
  EXPECT_TRUE(faults.empty()) << faults.front() << " (" << faults.size() << " of " << samples << " samples)";
  EXPECT_TRUE(sawNeither) << "the update was never seen between the two versions";
  ExpectInstalled("alpha", "cfg124", "124");
  for (const std::string& name : Names("alpha", "123")) EXPECT_FALSE(FileExists(Destination("alpha", name)));
  // The version file was recorded by the first run and keeps its place
  // ahead of the new version's files.
  std::string history = "[\"" + VersionFile("alpha") + "\"";
  for (const std::string& name : Names("alpha", "124")) history += ",\"" + Destination("alpha", name) + "\"";
  EXPECT_EQ(History(), history + "]");
}

}  // namespace
}  // namespace e2e
