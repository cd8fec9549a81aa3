// The file-handling states of whole runs against nginx on loopback: each
// run starts from the history file the previous run saved.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "config/destination_paths.h"
#include "log/text.h"
#include "support/download_log_capture.h"
#include "support/download_scenario.h"
#include "support/nginx_fixture.h"
#include "support/temp_dir.h"

namespace {

// Runs the file states from start to end against nginx, which serves four files from a temporary
// cdn folder. Each call of Run loads the history from disk into new objects and hands them to
// RunFileStates, so only the files on disk and the saved history carry over from one run to the
// next. Tests change the entries, the files or the history between runs and then check the request
// count, the folders and the history text. Core and Hud need the started server, because they ask
// it for its base URL.
class FileBatchPipelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The variable belongs to the whole process and is set before any run can read it; the 1
    // replaces a value that is already there. Nothing here creates the file it points to.
    setenv("VEX_HKCU_FILE", dir_.File("no-registry.reg").c_str(), 1);
    // The project folders must exist, since an entry whose project directory is missing is
    // skipped. The cdn/1 folder matches the "1/" in front of the file names.
    for (const char* folder : {"cdn/1", "core", "hud"}) std::filesystem::create_directories(dir_.File(folder));
    for (const char* name : {"manifest_core_9.1.pc.txt", "pack_core_9.1.pc.bin", "dev_pack_core_9.1.pc.bin", "manifest_hud_9.1.pc.txt"}) {
      WriteFileBytes(dir_.File(std::string("cdn/1/") + name), Served(name));
    }
    NginxOptions options;
    options.root = dir_.File("cdn");
    ASSERT_TRUE(nginx_.Start(options)) << nginx_.Diagnostics();
  }
  void TearDown() override { unsetenv("VEX_HKCU_FILE"); }

  // The name makes each file's content different, so a file saved under the wrong name is noticed;
  // the padding takes it beyond 5000 bytes.
  static std::string Served(const std::string& name) { return "content of " + name + std::string(5000, '.'); }

  // Each name serves twice: it is requested below the server's base URL and stored below
  // core/main/extvex. Two Standard files and one Dev file make three requests when nothing is in
  // place.
  ScenarioEntry Core() const {
    return {ScenarioConfig("core", ToWide(dir_.File("core")), ToWide(nginx_.BaseUrl())), 1, false,
            {"1/manifest_core_9.1.pc.txt", "1/pack_core_9.1.pc.bin"}, {"1/dev_pack_core_9.1.pc.bin"}};
  }
  ScenarioEntry Hud() const {
    return {ScenarioConfig("hud", ToWide(dir_.File("hud")), ToWide(nginx_.BaseUrl())), 1, false,
            {"1/manifest_hud_9.1.pc.txt"}, {}};
  }
  std::string InCore(const std::string& name) const { return dir_.File("core/main/extvex/" + name); }
  std::string InHud(const std::string& name) const { return dir_.File("hud/main/extvex/" + name); }
  std::string HistoryFile() const { return dir_.File("vex_history.json"); }
  std::string HistoryText() const { return ReadFileBytes(HistoryFile()); }

  // One run of the program's file states, from loading the history on.
  ScenarioRun Run(const std::vector<ScenarioEntry>& entries) {
    ProcessingContext context;
    FillContext(context, entries);
    PersistentData history;
    // Must also succeed on the first run, when no history file exists yet. ASSERT_TRUE cannot be
    // used here because the function returns a value.
    EXPECT_TRUE(history.Load(ToWide(HistoryFile())));
    return RunFileStates(context, history, ToWide(HistoryFile()));
  }

  // Declared before nginx_, so the server is destroyed first and its root folder outlives it.
  TempDir dir_;
  NginxFixture nginx_;
};

TEST_F(FileBatchPipelineTest, FirstRunFetchesEverythingAndSecondRunNothing) {
  ScenarioRun first = Run({Core(), Hud()});
  EXPECT_TRUE(first.downloadsStarted);
  // Three files for core and one for hud; the version files are written locally and are not
  // requests.
  EXPECT_EQ(first.requestCount, 4u);
  for (const char* name : {"manifest_core_9.1.pc.txt", "pack_core_9.1.pc.bin", "dev_pack_core_9.1.pc.bin"}) {
    EXPECT_EQ(ReadFileBytes(InCore(std::string("1/") + name)), Served(name)) << name;
  }
  EXPECT_EQ(ReadFileBytes(InHud("1/manifest_hud_9.1.pc.txt")), Served("manifest_hud_9.1.pc.txt"));
  EXPECT_EQ(ReadFileBytes(InCore("version_core_9.1.pc.json")),
            "{\n    \"formatVersion\": 1,\n    \"version\": 1,\n    \"gvsURL\": \"https://gvs.invalid/v1\",\n"
            "    \"gvsConfigId\": \"core-config\"\n}");
  EXPECT_TRUE(FileExists(InHud("version_hud_9.1.pc.json")));
  // The order is part of the check: downloads come in entry order with Standard before Dev, and
  // the version files of all entries follow after the last download.
  const std::string expectedHistory = "[\"" + InCore("1/manifest_core_9.1.pc.txt") + "\",\"" + InCore("1/pack_core_9.1.pc.bin") +
                                      "\",\"" + InCore("1/dev_pack_core_9.1.pc.bin") + "\",\"" + InHud("1/manifest_hud_9.1.pc.txt") +
                                      "\",\"" + InCore("version_core_9.1.pc.json") + "\",\"" +
                                      InHud("version_hud_9.1.pc.json") + "\"]";
  EXPECT_EQ(HistoryText(), expectedHistory);

  ScenarioRun second = Run({Core(), Hud()});
  EXPECT_FALSE(second.downloadsStarted);
  // A file is skipped only when it is both recorded and on disk, which now holds for all four.
  EXPECT_EQ(second.requestCount, 0u);
  EXPECT_EQ(HistoryText(), expectedHistory);
}

TEST_F(FileBatchPipelineTest, FileDeletedByHandIsFetchedAgain) {
  Run({Core(), Hud()});
  std::filesystem::remove(InCore("1/pack_core_9.1.pc.bin"));
  ScenarioRun second = Run({Core(), Hud()});
  // The path is still recorded, but the record alone does not count as being in place; the other
  // three files are skipped.
  EXPECT_EQ(second.requestCount, 1u);
  EXPECT_EQ(ReadFileBytes(InCore("1/pack_core_9.1.pc.bin")), Served("pack_core_9.1.pc.bin"));
  EXPECT_NE(HistoryText().find(InCore("1/pack_core_9.1.pc.bin")), std::string::npos);
}

TEST_F(FileBatchPipelineTest, FilePresentButNotRecordedIsFetchedAgain) {
  Run({Core(), Hud()});
  PersistentData history;
  ASSERT_TRUE(history.Load(ToWide(HistoryFile())));
  history.Remove(ToWide(InCore("1/pack_core_9.1.pc.bin")));
  ASSERT_TRUE(history.Save(ToWide(HistoryFile())));
  // The different content shows whether the file was really fetched again: an unrecorded file is
  // not trusted and must be overwritten.
  WriteFileBytes(InCore("1/pack_core_9.1.pc.bin"), "stale local copy");

  ScenarioRun second = Run({Core(), Hud()});
  EXPECT_EQ(second.requestCount, 1u);
  EXPECT_EQ(ReadFileBytes(InCore("1/pack_core_9.1.pc.bin")), Served("pack_core_9.1.pc.bin"));
  EXPECT_NE(HistoryText().find(InCore("1/pack_core_9.1.pc.bin")), std::string::npos);
}

TEST_F(FileBatchPipelineTest, EntryRemovedFromTheConfigurationLosesItsFiles) {
  Run({Core(), Hud()});
  ASSERT_TRUE(FileExists(InHud("version_hud_9.1.pc.json")));
  ScenarioRun second = Run({Core()});
  // Core's three files are in place, so this run only removes what hud left behind.
  EXPECT_EQ(second.requestCount, 0u);
  EXPECT_FALSE(FileExists(InHud("1/manifest_hud_9.1.pc.txt")));
  EXPECT_FALSE(FileExists(InHud("version_hud_9.1.pc.json")));
  // Covers both the manifest's and the version file's path, as each contains the project folder's
  // name.
  EXPECT_EQ(HistoryText().find("hud"), std::string::npos) << HistoryText();
  EXPECT_TRUE(FileExists(InCore("1/pack_core_9.1.pc.bin")));
}

TEST_F(FileBatchPipelineTest, OneMissingFileRemovesItsGroupAndBothGroupsTheVersionFile) {
  Run({Core(), Hud()});
  ScenarioEntry core = Core();
  // nginx has no such file, so this request fails. It is the only request, as the other files are
  // already in place.
  core.standardFiles.push_back("1/missing.bin");
  ScenarioRun second = Run({core, Hud()});
  EXPECT_EQ(second.requestCount, 1u);
  EXPECT_FALSE(FileExists(InCore("1/manifest_core_9.1.pc.txt")));
  EXPECT_FALSE(FileExists(InCore("1/pack_core_9.1.pc.bin")));
  // The Dev group did not fail, so its file stays, and one good group is enough to keep the
  // version file.
  EXPECT_TRUE(FileExists(InCore("1/dev_pack_core_9.1.pc.bin")));
  EXPECT_TRUE(FileExists(InCore("version_core_9.1.pc.json")));

  // The missing Standard file is still listed, so now both groups fail and nothing is left for the
  // version file to describe.
  core.devFiles.push_back("1/missing_dev.bin");
  Run({core, Hud()});
  EXPECT_FALSE(FileExists(InCore("1/dev_pack_core_9.1.pc.bin")));
  EXPECT_FALSE(FileExists(InCore("version_core_9.1.pc.json")));
  EXPECT_EQ(HistoryText().find("version_core"), std::string::npos) << HistoryText();
  EXPECT_TRUE(FileExists(InHud("1/manifest_hud_9.1.pc.txt")));

  // The next good run puts everything back.
  EXPECT_EQ(Run({Core(), Hud()}).requestCount, 3u);
  // The three requests are core's two Standard files and its Dev file; hud's manifest was never
  // removed.
  EXPECT_TRUE(FileExists(InCore("version_core_9.1.pc.json")));
}

TEST_F(FileBatchPipelineTest, MissingProjectDirectorySkipsTheEntryWithOneMessage) {
  std::filesystem::remove_all(dir_.File("hud"));
  LogCapture log;
  ScenarioRun run = Run({Core(), Hud()});
  EXPECT_EQ(run.requestCount, 3u);
  const std::string text = log.Text();
  const std::string message = "Project directory does not exist: " + dir_.File("hud") +
                              ". Skipping downloads for project 'hud'.";
  size_t first = text.find(message);
  ASSERT_NE(first, std::string::npos) << text;
  // Searching on from just behind the first match proves that the message is not repeated.
  EXPECT_EQ(text.find(message, first + 1), std::string::npos);
  // The run must not create the missing project directory itself.
  EXPECT_FALSE(std::filesystem::exists(dir_.File("hud")));
  EXPECT_TRUE(FileExists(InCore("version_core_9.1.pc.json")));
}

TEST_F(FileBatchPipelineTest, NoFileNamesAtAllStillWritesVersionFilesAndHistory) {
  ScenarioEntry core = Core();
  core.standardFiles.clear();
  core.devFiles.clear();
  // Nothing was ever downloaded: the download folder is not created just
  // for the version file, so it cannot be written.
  ScenarioRun fresh = Run({core});
  EXPECT_FALSE(fresh.downloadsStarted);
  EXPECT_FALSE(FileExists(InCore("version_core_9.1.pc.json")));
  // The history is saved even when it is empty.
  EXPECT_EQ(HistoryText(), "[]");

  // A full run creates the download folder. In the next run core names no files, so its three
  // downloads are orphans and are deleted, but the folder is there and the version file can be
  // written.
  Run({Core()});
  ScenarioRun run = Run({core});
  EXPECT_FALSE(run.downloadsStarted);
  EXPECT_FALSE(FileExists(InCore("1/pack_core_9.1.pc.bin")));
  EXPECT_TRUE(FileExists(InCore("version_core_9.1.pc.json")));
  EXPECT_EQ(HistoryText(), "[\"" + InCore("version_core_9.1.pc.json") + "\"]");
}

}  // namespace
