// "--help" and "--version" as a person types them: the answer on standard
// output, exit status 0, and nothing else happens. The program sits beside
// a configuration whose servers (and the telemetry host) are listeners that
// never accept, so any run would show: a log, a lock, a history, crash
// folders, a connection.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/silent_listener.h"
#include "support/temp_dir.h"

namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    names.push_back(std::filesystem::relative(entry.path(), folder).string());
  }
  return names;
}

// The package's version, the one place the version is kept.
std::string ChangelogVersion() {
  std::string head = ReadFileBytes(VEX_SOURCE_DIR "/debian/changelog");
  std::smatch match;
  EXPECT_TRUE(std::regex_search(head, match, std::regex("^hollow-ridge-patch-downloader \\(([0-9.]+)\\)"))) << head;
  return match.size() > 1 ? match[1].str() : "?";
}

TEST(InformationRequest, AnswersOnStandardOutputAndDoesNothingElse) {
  const std::string kVersionLine = "vexdownloader " + ChangelogVersion() + "\n";
  SilentListener gvs;
  SilentListener cdn;
  SilentListener ingest;
  ASSERT_TRUE(gvs.ok() && cdn.ok() && ingest.ok());
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> wanted;  // parts of standard output
  } cases[] = {
      {{"--help"}, {"Usage: vexdownloader [-workingdir DIR]", "--version, -V", "VEX_INGEST_HOST", "vexdownloader.log",
                    "vex_history.json", "crash data", "Run summary"}},
      {{"-h"}, {"Usage: vexdownloader"}},
      {{"--version"}, {kVersionLine, "build type: ", "GVS keys: "}},
      {{"-V"}, {kVersionLine}},
      // Whatever else the command line says.
      {{"-windowmode", "visible", "--version", "-workingdir", "."}, {kVersionLine}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    TempDir dir;
    for (const char* folder : {"program", "start", "tmp", "data", "cache", "config"}) {
      std::filesystem::create_directories(dir.File(folder));
    }
    const std::string program = dir.File("program/vexdownloader");
    std::filesystem::copy_file(VEX_BIN_DIR "/vexdownloader", program);
    std::filesystem::copy_file(VEX_BIN_DIR "/hlrCrashHandler", dir.File("program/hlrCrashHandler"));
    const std::string config =
        R"({"downloadsubconfigs":[{"project":"P","gvsURL":"http://127.0.0.1:)" + std::to_string(gvs.port()) +
        R"(/prod/","configId":"c","basefilename":"b","vexRestrict":"r","engineVersion":"1.0",)"
        R"("versionVariable":"v","cdnURL":"http://127.0.0.1:)" +
        std::to_string(cdn.port()) + R"(/"}]})";
    WriteFileBytes(dir.File("program/vexconfig.json"), config);

    // Standard error goes to its own file: the answer must be on standard
    // output alone.
    std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>\"$ERR_FILE\"", program};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ProcessResult run = RunProcess(argv, dir.File("start"),
                                   {{"DISPLAY", "\x01"},
                                    {"ERR_FILE", dir.File("stderr.txt")},
                                    {"VEX_INGEST_HOST", "127.0.0.1"},
                                    {"VEX_INGEST_PORT", std::to_string(ingest.port())},
                                    {"TMPDIR", dir.File("tmp")},
                                    {"XDG_DATA_HOME", dir.File("data")},
                                    {"XDG_CACHE_HOME", dir.File("cache")},
                                    {"XDG_CONFIG_HOME", dir.File("config")},
                                    {"XDG_RUNTIME_DIR", "\x01"}});
    ASSERT_TRUE(run.started);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.termSignal, 0);
    EXPECT_EQ(run.exitCode, 0);
    for (const std::string& part : c.wanted) EXPECT_TRUE(Contains(run.output, part)) << part << "\n" << run.output;
    if (Contains(run.output, kVersionLine)) {
      // The commit the post-link step wrote, and the build-information record.
      EXPECT_TRUE(std::regex_search(run.output, std::regex("\ncommit: [0-9a-f]{12}(-dirty)? \\(changelist [1-9][0-9]* on "
                                                           "branch [^ ]+ of [^ ]+\\)\n")))
          << run.output;
    }
    EXPECT_EQ(ReadFileBytes(dir.File("stderr.txt")), "");

    // No log, no lock, no history, no crash folders, no connection.
    EXPECT_EQ(FolderEntries(dir.File("start")), std::vector<std::string>{});
    EXPECT_EQ(FolderEntries(dir.File("program")).size(), 3u);
    for (const char* folder : {"tmp", "data", "cache", "config"}) {
      EXPECT_EQ(FolderEntries(dir.File(folder)), std::vector<std::string>{}) << folder;
    }
    EXPECT_FALSE(gvs.Connected());
    EXPECT_FALSE(cdn.Connected());
    EXPECT_FALSE(ingest.Connected());
  }
}

}  // namespace
