// The handler's report folder: private, new, and holding copies of regular
// files only, whatever the run folder's list points at.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <rapidjson/document.h>

#include "crash/handler/crash_report.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// symlink_status reports on a link itself rather than its target, and the mask leaves only the
// nine read, write and execute bits.
fs::perms ModeOf(const fs::path& path) { return fs::symlink_status(path).permissions() & fs::perms::all; }

// Both texts go into the JSON unescaped, so they must hold no quotes or backslashes.
std::string CrashFile(const std::string& zipname, const std::string& fullpath) {
  return "{\"zipname\": \"" + zipname + "\", \"fullpath\": \"" + fullpath + "\"}";
}

TEST(HandlerReport, CopiesOnlyRegularFilesIntoAPrivateFolder) {
  TempDir dir;
  fs::path reports = fs::path(dir.path()) / "reports";
  fs::create_directories(reports);
  WriteFileBytes(dir.File("secret"), "secret");
  WriteFileBytes(dir.File("log"), "log text");
  fs::create_symlink(dir.File("secret"), dir.File("link"));
  // Nobody writes to this FIFO, so a copy that simply opened it for reading would block the test.
  mkfifo(dir.File("fifo").c_str(), 0600);
  fs::create_directory(dir.File("folder"));
  // A taken folder name is not reused.
  fs::create_directory(reports / "20260101-000000000-1");
  // One good entry and five that must be refused. The last has a regular file as its source, so
  // only its name, which the handler's own report takes, can be the reason for refusing it.
  std::string data = "{\"crashfiles\": [" + CrashFile("log.txt", dir.File("log")) + "," +
                     CrashFile("link.txt", dir.File("link")) + "," + CrashFile("fifo.txt", dir.File("fifo")) + "," +
                     CrashFile("folder.txt", dir.File("folder")) + "," + CrashFile("zero.txt", "/dev/zero") + "," +
                     CrashFile("report.json", dir.File("secret")) + "]}";
  WriteFileBytes(dir.File("datafile.json"), data);

  CrashReportInput input;
  input.pid = 1;  // not readable for the fault block: the report says so
  input.exceptionInfoAddress = 0x1000;
  input.crashReportsFolder = reports.string();
  input.dataFilePath = dir.File("datafile.json");
  input.timeCode = "20260101-000000000";
  std::string folder = WriteCrashReport(input);
  // Time code and pid give 20260101-000000000-1, which is taken, so the folder gets a further -1.
  ASSERT_EQ(folder, (reports / "20260101-000000000-1-1").string());
  EXPECT_EQ(ModeOf(folder), fs::perms::owner_all);

  rapidjson::Document report;
  std::string text = ReadFileBytes(folder + "/report.json");
  report.Parse(text.c_str());
  ASSERT_FALSE(report.HasParseError()) << text;
  ASSERT_TRUE(report.HasMember("files") && report["files"].IsArray()) << text;
  // Keyed by zipname and compared as a whole, so a missing or an extra entry in the report fails
  // as well as a wrong flag.
  std::map<std::string, bool> copied;
  for (const auto& file : report["files"].GetArray()) copied[file["zipname"].GetString()] = file["copied"].GetBool();
  const std::map<std::string, bool> expected = {{"log.txt", true},    {"link.txt", false}, {"fifo.txt", false},
                                                {"folder.txt", false}, {"zero.txt", false}, {"report.json", false}};
  EXPECT_EQ(copied, expected);

  EXPECT_EQ(ReadFileBytes(folder + "/log.txt"), "log text");
  EXPECT_EQ(ReadFileBytes(folder + "/datafile.json"), data);
  size_t entries = 0;
  // Walks what is really on disk, since the report's own flags could claim a refusal while the
  // file was copied anyway.
  for (const auto& entry : fs::directory_iterator(folder)) {
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(entry.path()))) << entry.path();
    EXPECT_EQ(ModeOf(entry.path()), fs::perms::owner_read | fs::perms::owner_write) << entry.path();
    EXPECT_NE(ReadFileBytes(entry.path().string()), "secret") << entry.path();
    ++entries;
  }
  EXPECT_EQ(entries, 3u);  // report.json, log.txt, datafile.json
}

TEST(HandlerReport, LinkedDataFileIsNotRead) {
  TempDir dir;
  fs::create_directories(dir.File("reports"));
  // The list names its own file as x, so following the link would leave an x in the report folder.
  WriteFileBytes(dir.File("other.json"), "{\"crashfiles\": [" + CrashFile("x", dir.File("other.json")) + "]}");
  fs::create_symlink(dir.File("other.json"), dir.File("datafile.json"));
  CrashReportInput input;
  input.pid = 1;
  input.crashReportsFolder = dir.File("reports");
  input.dataFilePath = dir.File("datafile.json");
  input.timeCode = "t";
  std::string folder = WriteCrashReport(input);
  // An unreadable list does not stop the report: the folder is still made.
  ASSERT_FALSE(folder.empty());
  EXPECT_FALSE(fs::exists(folder + "/x"));
  EXPECT_FALSE(fs::exists(folder + "/datafile.json"));
  // Matches the exact text, so this also depends on the writer putting one space after the colon.
  EXPECT_NE(ReadFileBytes(folder + "/report.json").find("\"files\": []"), std::string::npos)
      << ReadFileBytes(folder + "/report.json");
}

}  // namespace
