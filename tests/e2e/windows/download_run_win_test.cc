// Whole runs of vexdownloader.exe under Wine against nginx and gvs-server,
// which the suite's fixture (servers.sh) runs on the Linux side; the file
// it names in VEX_WINE_SERVERS says where. Each test publishes its files in
// a folder of its own below the served root and runs the program in a
// temporary folder of its own, so the tests share the servers safely.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "log/text.h"
#include "platform/folder_lock.h"
#include "support/log_capture.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::map<std::string, std::string> ReadServers() {
  std::map<std::string, std::string> servers;
  const char* file = std::getenv("VEX_WINE_SERVERS");
  if (file == nullptr) return servers;
  std::string text = ReadFileBytes(file);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    size_t eq = line.find('=');
    if (eq != std::string::npos) servers[line.substr(0, eq)] = line.substr(eq + 1);
    start = end + 1;
  }
  return servers;
}

// The folder of this test program, where vexdownloader.exe is built too.
std::string ProgramFolder() {
  wchar_t path[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring p(path, n);
  return ToUtf8(p.substr(0, p.find_last_of(L'\\')));
}

// JSON string text of a Windows path.
std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

struct Entry {
  std::string project;
  std::string configId;  // one of variables.json beside this test
  std::string version;   // the version the service gives for it
};

// The four names of an entry with basefilename "<project>base", engine 2.1
// and restriction pc, relative to main\extvex.
std::vector<std::string> NamesOf(const Entry& e) {
  std::string tail = "_" + e.project + "base_2.1.pc";
  return {e.version + "\\manifest" + tail + ".txt", e.version + "\\pack" + tail + ".bin",
          e.version + "\\dev_manifest" + tail + ".txt", e.version + "\\dev_pack" + tail + ".bin"};
}

class WindowsDownloadRun : public testing::Test {
 protected:
  void SetUp() override {
    servers_ = ReadServers();
    ASSERT_FALSE(servers_["cdn_url"].empty() || servers_["gvs_url"].empty() || servers_["cdn_root"].empty())
        << "the servers fixture did not run: VEX_WINE_SERVERS names no servers file";
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    // A folder of this test below the served root, named after the test.
    std::string name = std::string(info->name()) + "-" + std::to_string(GetCurrentProcessId());
    cdnFolder_ = servers_["cdn_root"] + "\\" + name;
    cdnUrl_ = servers_["cdn_url"] + name + "/";
    std::filesystem::create_directories(std::filesystem::path(ToWide(cdnFolder_)));
    std::filesystem::create_directories(std::filesystem::path(ToWide(dir_.File("tmp"))));
  }

  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(ToWide(cdnFolder_)), ec);
  }

  void Publish(const Entry& e) {
    for (const std::string& name : NamesOf(e)) {
      std::string path = cdnFolder_ + "\\" + name;
      std::filesystem::create_directories(std::filesystem::path(ToWide(path)).parent_path());
      WriteFileBytes(path, "content of " + name);
    }
  }

  void Unpublish(const Entry& e, size_t index) {
    std::filesystem::remove(std::filesystem::path(ToWide(cdnFolder_ + "\\" + NamesOf(e)[index])));
  }

  std::string ProjectDir(const Entry& e) const { return dir_.File("games\\" + e.project); }
  std::string Destination(const Entry& e, const std::string& name) const {
    return ProjectDir(e) + "\\main\\extvex\\" + name;
  }
  std::string VersionFile(const Entry& e) const {
    return ProjectDir(e) + "\\main\\extvex\\version_" + e.project + "base_2.1.pc.json";
  }

  void Configure(const std::vector<Entry>& entries) {
    std::string list;
    for (const Entry& e : entries) {
      std::filesystem::create_directories(std::filesystem::path(ToWide(ProjectDir(e))));
      if (!list.empty()) list += ", ";
      list += "{\"project\": \"" + e.project + "\", \"projectDirectory\": \"" + Escaped(ProjectDir(e)) +
              "\", \"gvsURL\": \"" + servers_["gvs_url"] + "\", \"configId\": \"" + e.configId +
              "\", \"cdnURL\": \"" + cdnUrl_ + "\", \"basefilename\": \"" + e.project +
              "base\", \"vexRestrict\": \"pc\", \"engineVersion\": \"2.1\", \"versionVariable\": \"vexVersion\"}";
    }
    WriteFileBytes(dir_.File("vexconfig.json"), "{\"downloadsubconfigs\": [" + list + "]}");
  }

  // One run; its standard output and error together.
  std::string RunForOutput() {
    EnvList env = {{"VEX_INGEST_HOST", "\x01"}, {"TEMP", dir_.File("tmp")}, {"TMP", dir_.File("tmp")}};
    std::vector<std::string> argv = {ProgramFolder() + "\\vexdownloader.exe", "-workingdir", dir_.path(),
                                     "-windowmode", "hidden"};
    ProcessResult r = RunProcess(argv, dir_.path(), env, 120000);
    EXPECT_TRUE(r.started);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return r.output;
  }

  std::string Run() {
    RunForOutput();
    return ReadFileBytes(dir_.File("vexdownloader.log"));
  }

  std::string History() const { return ReadFileBytes(dir_.File("vex_history.json")); }

  void ExpectInstalled(const Entry& e) {
    for (const std::string& name : NamesOf(e)) {
      EXPECT_EQ(ReadFileBytes(Destination(e, name)), "content of " + name) << name;
      EXPECT_FALSE(FileExists(Destination(e, name) + ".tmp")) << name;
    }
    EXPECT_EQ(ReadFileBytes(VersionFile(e)), "{\n    \"formatVersion\": 1,\n    \"version\": " + e.version +
                                                 ",\n    \"gvsURL\": \"" + servers_["gvs_url"] +
                                                 "\",\n    \"gvsConfigId\": \"" + e.configId + "\"\n}");
  }

  std::map<std::string, std::string> servers_;
  std::string cdnFolder_;
  std::string cdnUrl_;
  TempDir dir_;
};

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
