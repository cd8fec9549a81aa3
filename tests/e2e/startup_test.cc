// Runs the built program as a process. The program changes into its own
// folder when no working directory is given, so every test runs a copy of
// it from a temporary folder and controls what lies beside it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

const std::string kValidEntry =
    R"({"project":"P","gvsURL":"http://127.0.0.1:PORT/gvs","configId":"cfg","basefilename":"base",)"
    R"("vexRestrict":"r","engineVersion":"1.0","versionVariable":"ver","cdnURL":"http://127.0.0.1:PORT/cdn"})";

std::string Config(const std::string& elements) { return R"({"downloadsubconfigs":[)" + elements + "]}"; }

// A copy of the program in `folder`; returns its path.
std::string CopyProgram(const std::string& folder) {
  std::filesystem::create_directories(folder);
  std::string target = folder + "/vexdownloader";
  std::filesystem::copy_file(VEX_BIN_DIR "/vexdownloader", target,
                             std::filesystem::copy_options::overwrite_existing);
  return target;
}

// No display and no telemetry host: the run stays on this machine; crash
// run folders and reports go to a folder of the test program, not the
// user's temporary and data folders.
const TempDir& CrashDataFolder() {
  static TempDir folder;
  return folder;
}
const EnvList kEnvironment = {{"DISPLAY", "\x01"},
                              {"VEX_INGEST_HOST", ""},
                              {"TMPDIR", CrashDataFolder().path()},
                              {"XDG_DATA_HOME", CrashDataFolder().File("data")}};

std::vector<std::string> LogLines(const std::string& path) { return logcapture::SplitLogLines(ReadFileBytes(path)); }

bool Has(const std::vector<std::string>& lines, const std::string& wanted) {
  for (const std::string& line : lines) {
    if (line == wanted) return true;
  }
  return false;
}

size_t IndexOf(const std::vector<std::string>& lines, const std::string& wanted) {
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] == wanted) return i;
  }
  return lines.size();
}

size_t CountPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
  size_t n = 0;
  for (const std::string& line : lines) {
    if (line.rfind(prefix, 0) == 0) ++n;
  }
  return n;
}

void ExpectBannerAndClosing(const std::vector<std::string>& lines) {
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.front().rfind("[   INFO][           ]: == Initialization - VEX Downloader v0.02 - ", 0), 0u)
      << lines.front();
  EXPECT_EQ(lines.back(), "[   INFO][           ]: == Closing the logfile ==");
}

const char* const kJsonError = "[  ERROR][       JSON]: Failed to load download configuration from ";

TEST(Startup, NoConfigurationLogsTheIoErrorAndExitsZero) {
  TempDir dir;
  std::string program = CopyProgram(dir.path());
  ProcessResult run = RunProcess({program}, dir.path(), kEnvironment);
  ASSERT_TRUE(run.started);
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.termSignal, 0);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  std::vector<std::string> lines = LogLines(dir.File("vexdownloader.log"));
  ExpectBannerAndClosing(lines);
  EXPECT_TRUE(Has(lines, std::string(kJsonError) + "'vexconfig.json': [IOError] CreateFileW failed with error 2"));
  EXPECT_EQ(CountPrefix(lines, kJsonError), 1u);
  EXPECT_FALSE(FileExists(dir.File("vex_history.json")));
}

TEST(Startup, MissingWorkingDirectoryFallsBackToTheProgramFolder) {
  TempDir start;
  TempDir install;
  std::string programFolder = install.File("bin");
  std::string program = CopyProgram(programFolder);
  // Only an entry beside the program explains this message.
  WriteFileBytes(programFolder + "/vexconfig.json", Config("{}"));
  std::string missing = start.File("no-such-dir");

  ProcessResult run = RunProcess({program, "-workingdir", missing}, start.path(), kEnvironment);
  ASSERT_TRUE(run.started);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_FALSE(FileExists(programFolder + "/vexdownloader.log"));
  std::vector<std::string> lines = LogLines(start.File("vexdownloader.log"));
  ExpectBannerAndClosing(lines);
  std::string windowLine = "[  ERROR][     WINDOW]: Failed to set working directory from command line to: " + missing;
  std::string jsonLine = std::string(kJsonError) +
                         "'vexconfig.json': [ValidateError] downloadsubconfigs[0]: required field 'project' is "
                         "missing or empty";
  EXPECT_TRUE(Has(lines, windowLine));
  EXPECT_TRUE(Has(lines, jsonLine));
  EXPECT_LT(IndexOf(lines, windowLine), IndexOf(lines, jsonLine));
}

// A program path longer than the 256-character buffer would be cut to some
// other folder: the run stays in its start-up directory instead.
TEST(Startup, OverlongProgramPathKeepsTheStartDirectory) {
  TempDir start;
  TempDir install;
  std::string folder = install.path();
  while (folder.size() < 300) folder += "/deep-folder-name-for-a-long-path";
  std::string program = CopyProgram(folder);
  WriteFileBytes(start.File("vexconfig.json"), Config("{}"));
  ProcessResult run = RunProcess({program}, start.path(), kEnvironment);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  std::vector<std::string> lines = LogLines(start.File("vexdownloader.log"));
  ExpectBannerAndClosing(lines);
  EXPECT_TRUE(Has(lines, "[  ERROR][     WINDOW]: Failed to get executable path."));
  EXPECT_TRUE(Has(lines, std::string(kJsonError) +
                             "'vexconfig.json': [ValidateError] downloadsubconfigs[0]: required field 'project' is "
                             "missing or empty"));
}

TEST(Startup, EmptyConfigurationEndsQuietly) {
  TempDir dir;
  std::string program = CopyProgram(dir.path());
  WriteFileBytes(dir.File("vexconfig.json"), Config(""));
  ProcessResult run = RunProcess({program}, dir.path(), kEnvironment);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  std::vector<std::string> lines = LogLines(dir.File("vexdownloader.log"));
  ExpectBannerAndClosing(lines);
  EXPECT_EQ(CountPrefix(lines, kJsonError), 0u);
  EXPECT_EQ(CountPrefix(lines, "[  ERROR][    CMDLINE]"), 0u);
  EXPECT_EQ(CountPrefix(lines, "[  ERROR][     WINDOW]"), 0u);
  // Nothing reached the file steps, so no history was saved.
  EXPECT_FALSE(FileExists(dir.File("vex_history.json")));
}

TEST(Startup, WorkingDirectoryAndConfigFileOptions) {
  TempDir install;
  TempDir start;
  TempDir work;
  std::string program = CopyProgram(install.path());
  std::filesystem::create_directories(work.File("conf"));
  WriteFileBytes(work.File("conf/mine.json"), "{\"downloadsubconfigs\":[");
  WriteFileBytes(install.File("vexconfig.json"), Config(""));

  ProcessResult run = RunProcess(
      {program, "--bogus", "-workingdir", work.path(), "-configfile", "conf/mine.json", "-windowmode", "hidden"},
      start.path(), kEnvironment);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  std::vector<std::string> lines = LogLines(start.File("vexdownloader.log"));
  ExpectBannerAndClosing(lines);
  std::string cmdline = "[  ERROR][    CMDLINE]: Unknown command line arg '--bogus'";
  std::string json = std::string(kJsonError) + "'conf/mine.json': [ParseError] Invalid value.";
  EXPECT_TRUE(Has(lines, cmdline));
  EXPECT_TRUE(Has(lines, json));
  EXPECT_LT(IndexOf(lines, cmdline), IndexOf(lines, json));
  EXPECT_EQ(CountPrefix(lines, "[  ERROR][     WINDOW]"), 0u);
}

TEST(Startup, EntriesWithUnreachableServersStillEndWithExitZero) {
  TempDir dir;
  std::string program = CopyProgram(dir.path());
  std::string entry = kValidEntry;
  std::string port = std::to_string(FindFreePort());
  for (size_t at = entry.find("PORT"); at != std::string::npos; at = entry.find("PORT")) entry.replace(at, 4, port);
  WriteFileBytes(dir.File("vexconfig.json"), Config(entry));
  ProcessResult run = RunProcess({program, "-windowmode", "hidden"}, dir.path(), kEnvironment, 120000);
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  std::vector<std::string> lines = LogLines(dir.File("vexdownloader.log"));
  ExpectBannerAndClosing(lines);
  EXPECT_EQ(CountPrefix(lines, kJsonError), 0u);
}

// The history of the working directory is read at start-up unless the
// command line says to skip it; a run that reaches the file steps then
// replaces it with this run's history alone.
TEST(Startup, HistoryIsLoadedFromTheWorkingDirectoryUnlessSkipped) {
  const std::string kHistoryError = "[  ERROR][       JSON]: Failed to load download history from vex_history.json";
  struct Case {
    bool skip;
    bool reportsHistory;
  } cases[] = {
      {false, true},
      {true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.skip ? "skipped" : "loaded");
    TempDir install;
    TempDir work;
    std::string program = CopyProgram(install.path());
    std::string entry = kValidEntry;
    std::string port = std::to_string(FindFreePort());
    for (size_t at = entry.find("PORT"); at != std::string::npos; at = entry.find("PORT")) entry.replace(at, 4, port);
    WriteFileBytes(work.File("vexconfig.json"), Config(entry));
    WriteFileBytes(work.File("vex_history.json"), "not a history");
    // A sound history beside the program: reading it instead would hide
    // the error.
    const std::string besideProgram = "[\"" + install.File("kept.pak") + "\"]";
    WriteFileBytes(install.File("vex_history.json"), besideProgram);
    std::vector<std::string> argv = {program, "-workingdir", work.path(), "-windowmode", "hidden"};
    if (c.skip) argv.push_back("-skippersistentdata");
    ProcessResult run = RunProcess(argv, install.path(), kEnvironment, 120000);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    std::vector<std::string> lines = LogLines(install.File("vexdownloader.log"));
    ExpectBannerAndClosing(lines);
    EXPECT_EQ(CountPrefix(lines, kHistoryError), c.reportsHistory ? 1u : 0u);
    if (c.reportsHistory) {
      // Reported at start-up, before the pipeline asks for game variables.
      size_t history = IndexOf(lines, kHistoryError);
      EXPECT_LT(history, lines.size());
      for (size_t i = 0; i < history; ++i) EXPECT_EQ(lines[i].find("[        GVS]"), std::string::npos) << lines[i];
    }
    // The run saw no game variables, so it saved an empty history.
    EXPECT_EQ(ReadFileBytes(work.File("vex_history.json")), "[]");
    EXPECT_EQ(ReadFileBytes(install.File("vex_history.json")), besideProgram);
  }
}

}  // namespace
