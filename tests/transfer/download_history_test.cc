// Orphan clean-up and the recording of completed downloads.
#include "transfer/download_history.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "config/destination_paths.h"
#include "log/text.h"
#include "platform/folder_lock.h"
#include "platform/last_error.h"
#include "transfer/download_folder_claims.h"
#include "support/download_log_capture.h"
#include "support/download_scenario.h"
#include "support/fault_file_system.h"
#include "support/http_test_server.h"
#include "support/log_capture.h"
#include "support/pass_through_file_system.h"
#include "support/temp_dir.h"

namespace {

// Checks CleanupOrphanedFiles and UpdateDownloadHistory on real files in temporary directories,
// comparing the disk, the log and the exact order of the history's paths with what is expected.
// The clean-up tests put files on disk, record their paths, describe with FillContext what the
// configuration still names, and then run the clean-up once or more. Deletes are made to fail by a
// file system put in place around the call, either FaultFileSystem or DeleteRecorder. The last
// test fills a request batch by hand and must wait for it before the history is updated.
void Touch(const std::string& path) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  WriteFileBytes(path, "bytes of " + path);
}

// One recorded path and its expected fate. All rows share one project, one history and one
// clean-up call, so no row's outcome may depend on another's. A row with `warned` set loses its
// record but keeps its file.
struct OrphanCase {
  const char* name;
  std::string relative;  // below the project directory
  bool onDisk;
  bool staysRecorded;
  // Also false for rows that never had a file, such as the version file that is recorded but not
  // on disk: the clean-up must not create it.
  bool staysOnDisk;
  bool warned;           // named in the "not a file this program places" line
};

TEST(DownloadHistoryTest, CleanupOrphanedFiles) {
  TempDir project;
  const std::vector<OrphanCase> cases = {
      {"named by the standard group", "main/extvex/1/pack_core_9.1.pc.bin", true, true, true, false},
      {"named by the dev group", "main/extvex/1/dev_pack_core_9.1.pc.bin", true, true, true, false},
      {"version file, not on disk", "main/extvex/version_core_9.1.pc.json", false, true, false, false},
      {"orphan on disk", "main/extvex/0/manifest_old_9.1.pc.txt", true, false, false, false},
      {"orphan deleted by hand", "main/extvex/0/pack_gone_9.1.pc.bin", false, false, false, false},
      {"orphan whose folder is gone", "nofolder/main/extvex/-2/dev_manifest_x_1.txt", false, false, false, false},
      {"orphaned version file", "main/extvex/version_old_9.1.pc.json", true, false, false, false},
      // Paths compare exactly: a case variant is an orphan of its own.
      {"differs only in case", "main/extvex/1/pack_Core_9.1.pc.bin", true, false, false, false},
      {"cannot be deleted", "main/extvex/0/pack_stuck_9.1.pc.bin", true, true, true, false},
      // Anything the program would never have placed is forgotten, never
      // deleted, whatever the history says.
      {"outside every download folder", "notes.txt", true, false, true, true},
      {"not a generated name", "main/extvex/1/readme.txt", true, false, true, true},
      {"pack with the manifest's extension", "main/extvex/1/pack_core_9.1.pc.txt", true, false, true, true},
      {"no base name", "main/extvex/1/manifest__9.1.txt", true, false, true, true},
      {"version folder not a number", "main/extvex/latest/pack_core_9.1.pc.bin", true, false, true, true},
      {"no version folder", "main/extvex/pack_core_9.1.pc.bin", true, false, true, true},
      {"one folder too deep", "main/extvex/1/sub/pack_core_9.1.pc.bin", true, false, true, true},
      {"another download folder name", "main/other/1/pack_core_9.1.pc.bin", true, false, true, true},
      {"json that is no version file", "main/extvex/settings.json", true, false, true, true},
  };
  ProcessingContext context;
  // The names are relative to main/extvex, so "1/pack_core_9.1.pc.bin" is what protects the first
  // row. The version file is in neither list; it stays recorded because an entry called core is
  // configured.
  ScenarioEntry entry{ScenarioConfig("core", project.wpath(), L"http://127.0.0.1:1/"), 1, false,
                      {"1/pack_core_9.1.pc.bin"}, {"1/dev_pack_core_9.1.pc.bin"}};
  FillContext(context, {entry});
  PersistentData history;
  // Paths are recorded in table order, which the final comparison relies on. The row that differs
  // only in case needs a file system that tells pack_Core from pack_core, since one is expected to
  // go and the other to stay.
  for (const OrphanCase& c : cases) {
    if (c.onDisk) Touch(project.File(c.relative));
    history.Add(ToWide(project.File(c.relative)));
  }

  LogCapture log;
  {
    // The block limits the fault to the clean-up call. Of all the rows only pack_stuck_9.1.pc.bin
    // contains the filter text, so every other delete reaches the disk.
    FaultFileSystem faults;
    faults.failDelete = platform::kErrorAccessDenied;
    faults.pathFilter = L"stuck";
    CleanupOrphanedFiles(history, context);
  }
  // Built in table order from the rows that stay: the two named packs, core's version file and the
  // stuck pack, so 4 of the 18 paths. This also proves that removing entries does not reorder the
  // rest.
  std::vector<std::wstring> expectedHistory;
  const std::string text = log.Text();
  for (const OrphanCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(history.Contains(ToWide(project.File(c.relative))), c.staysRecorded);
    EXPECT_EQ(FileExists(project.File(c.relative)), c.staysOnDisk);
    if (c.staysRecorded) expectedHistory.push_back(ToWide(project.File(c.relative)));
    const std::string warning = "[WARNING][       CORE]: Not deleting " + project.File(c.relative) +
                                ": not a file this program places; dropped from the history\r\n";
    // Compared in both directions: a row that is not marked must not be warned about, even when
    // its record is dropped.
    EXPECT_EQ(text.find(warning) != std::string::npos, c.warned) << text;
  }
  EXPECT_EQ(history.Paths(), expectedHistory);
  // A failed delete leaves the path recorded, as the stuck row expects, so a later run still knows
  // about the file.
  EXPECT_NE(text.find("[  ERROR][       CORE]: Failed to delete file: " +
                      project.File("main/extvex/0/pack_stuck_9.1.pc.bin") + " (Error: 5)\r\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("gone_9.1"), std::string::npos) << "a missing orphan goes without a message";
}

// A damaged history naming hundreds of the user's files: each is dropped
// and left on disk, but only the first 100 get their own WARNING line.
TEST(DownloadHistoryTest, PathsItDoesNotPlaceAreWarnedAboutAHundredTimesThenCounted) {
  TempDir project;
  ProcessingContext context;
  FillContext(context, {ScenarioEntry{ScenarioConfig("core", project.wpath(), L""), std::nullopt, false, {}, {}}});
  PersistentData history;
  std::vector<std::string> foreign;
  for (int i = 0; i < 250; ++i) {
    foreign.push_back(project.File("saves/slot" + std::to_string(i) + ".sav"));
    Touch(foreign.back());
    history.Add(ToWide(foreign.back()));
    // A vanished download between them goes silently, as ever.
    if (i == 120) history.Add(ToWide(project.File("main/extvex/3/pack_core_9.1.pc.bin")));
  }
  LogCapture log;
  CleanupOrphanedFiles(history, context);
  EXPECT_TRUE(history.Paths().empty());
  for (const std::string& path : foreign) EXPECT_TRUE(FileExists(path)) << path;
  std::vector<std::string> expected;
  for (int i = 0; i < 100; ++i) {
    expected.push_back("[WARNING][       CORE]: Not deleting " + foreign[i] +
                       ": not a file this program places; dropped from the history");
  }
  expected.push_back(
      "[WARNING][       CORE]: ... and 150 more recorded paths not deleted (not files this program places) and "
      "dropped from the history, not logged one by one");
  EXPECT_EQ(logcapture::SplitLogLines(log.Text()), expected);
}

TEST(DownloadHistoryTest, EntryWithoutNamesLosesAllItsRecordedFiles) {
  TempDir project;
  PersistentData history;
  {
    // Its run ends here, and with it its hold on the download folder.
    ProcessingContext context;
    FillContext(context, {ScenarioEntry{ScenarioConfig("core", project.wpath(), L""), std::nullopt, false, {}, {}}});
    const std::vector<std::string> names = {"main/extvex/1/pack_core_9.1.pc.bin",
                                            "main/extvex/1/dev_pack_core_9.1.pc.bin",
                                            "main/extvex/version_core_9.1.pc.json"};
    for (const std::string& name : names) {
      Touch(project.File(name));
      history.Add(ToWide(project.File(name)));
    }
    CleanupOrphanedFiles(history, context);
    // The version file goes first; its path stays for the version-file step.
    EXPECT_EQ(history.Paths(), std::vector<std::wstring>{ToWide(project.File(names[2]))});
    for (const std::string& name : names) EXPECT_FALSE(FileExists(project.File(name))) << name;
  }

  // With no entries at all, every recorded file is an orphan.
  ProcessingContext empty;
  Touch(project.File("main/extvex/7/manifest_x_1.txt"));
  history.Add(ToWide(project.File("main/extvex/7/manifest_x_1.txt")));
  CleanupOrphanedFiles(history, empty);
  EXPECT_TRUE(history.Paths().empty());
  EXPECT_FALSE(FileExists(project.File("main/extvex/7/manifest_x_1.txt")));
}

// Orphans in a download folder another run holds (no entry of this run
// names it any more, the other run's configuration does) stay, and stay
// recorded, until a run finds the folder free.
TEST(DownloadHistoryTest, OrphansInAFolderAnotherRunHoldsStay) {
  TempDir game;
  const std::string folder = game.File("main/extvex");
  const std::vector<std::string> names = {"main/extvex/6/pack_core_9.1.pc.bin",
                                          "main/extvex/version_core_9.1.pc.json"};
  PersistentData history;
  for (const std::string& name : names) {
    Touch(game.File(name));
    history.Add(ToWide(game.File(name)));
  }
  const std::vector<std::wstring> recorded = history.Paths();
  {
    platform::FolderLocks otherRun;
    ASSERT_EQ(otherRun.Lock(ToWide(folder)), platform::FolderLockResult::kHeld);
    ProcessingContext context;
    LogCapture log;
    CleanupOrphanedFiles(history, context);
    EXPECT_EQ(history.Paths(), recorded);
    for (const std::string& name : names) EXPECT_TRUE(FileExists(game.File(name))) << name;
    // One line for the folder, however many of its files are recorded.
    const std::string line =
        "[  ERROR][       CORE]: Another downloader is using the folder " + folder + "; this run changes nothing in it\r\n";
    const std::string text = log.Text();
    EXPECT_NE(text.find(line), std::string::npos) << text;
    EXPECT_EQ(text.find(line), text.rfind(line)) << text;
  }
  ProcessingContext context;
  CleanupOrphanedFiles(history, context);
  EXPECT_TRUE(history.Paths().empty());
  for (const std::string& name : names) EXPECT_FALSE(FileExists(game.File(name))) << name;
}

// After a stop: the entries' recorded files that are gone (downloads and
// version file) leave the history; what is there, what no entry names, and
// what lies in a folder another run holds keep their records.
TEST(DownloadHistoryTest, ForgetVanishedFilesKeepsOnlyWhatIsThere) {
  TempDir game;
  TempDir heldGame;
  std::filesystem::create_directories(heldGame.File("main/extvex"));
  platform::FolderLocks otherRun;
  ASSERT_EQ(otherRun.Lock(ToWide(heldGame.File("main/extvex"))), platform::FolderLockResult::kHeld);
  ProcessingContext context;
  const std::vector<std::string> names = {"7/pack_core_9.1.pc.bin", "7/dev_pack_core_9.1.pc.bin"};
  FillContext(context, {ScenarioEntry{ScenarioConfig("core", game.wpath(), L""), 7, false, {names[0]}, {names[1]}},
                        ScenarioEntry{ScenarioConfig("core", heldGame.wpath(), L""), 7, false, {names[0]}, {}}});
  ClaimDownloadFolders(context);
  Touch(game.File("main/extvex/" + names[0]));
  const std::wstring there = GetDestinationPath(context.entries[0], names[0]);
  const std::wstring gone = GetDestinationPath(context.entries[0], names[1]);
  const std::wstring heldGone = GetDestinationPath(context.entries[1], names[0]);
  const std::wstring unnamed = ToWide(game.File("main/extvex/6/pack_core_9.1.pc.bin"));
  const std::wstring versionFileGone = GetVersionFilePath(context.entries[0]);
  PersistentData history;
  for (const std::wstring& path : {there, gone, heldGone, unnamed, versionFileGone}) history.Add(path);

  ForgetVanishedFiles(context, history);
  EXPECT_EQ(history.Paths(), (std::vector<std::wstring>{there, heldGone, unnamed}));
}

// Passes every call to the real file system and notes the order of deletes.
class DeleteRecorder final : public PassThroughFileSystem {
 public:
  // Takes over file access for the whole process while the object lives. The destructor sets null
  // and does not put back an earlier override, so two of these must not be nested.
  DeleteRecorder() { platform::SetFileSystemForTesting(this); }
  ~DeleteRecorder() override { platform::SetFileSystemForTesting(nullptr); }

  // The path is noted before the outcome is known, so `deleted` also holds attempts that failed. A
  // path in `failing` never reaches the disk; the error is set right before returning so that the
  // caller reads this code, which is the 5 in the expected log line.
  bool Delete(const std::wstring& path) override {
    deleted.push_back(path);
    if (failing.count(path) != 0) {
      platform::SetLastError(platform::kErrorAccessDenied);
      return false;
    }
    return platform::RealFiles().Delete(path);
  }

  // Gives the position of the first attempt, or deleted.size() if the path was never tried. With
  // {version, manifest} recorded, the version file gives 0 and an untried pack gives 2, so a "less
  // than" check alone does not prove that the second path was deleted.
  size_t IndexOf(const std::wstring& path) const {
    return static_cast<size_t>(std::find(deleted.begin(), deleted.end(), path) - deleted.begin());
  }

  std::vector<std::wstring> deleted;
  // Compared as exact strings, and to be filled before the clean-up runs.
  std::set<std::wstring> failing;
};

// A version file must never name files that are gone: whatever makes an
// entry lose recorded files (a new version, the killswitch, the entry
// leaving the configuration), its version file is deleted first, and where
// that fails its files stay.
TEST(DownloadHistoryTest, VersionFileIsDeletedBeforeTheFilesItNames) {
  TempDir games;
  struct Case {
    const char* name;
    std::optional<int32_t> newVersion;  // nullopt: no version this run (killswitch, no answer)
    bool configured;                    // false: the entry left the configuration
    bool versionFileUndeletable;
  } cases[] = {
      {"update from 123 to 124", 124, true, false},
      {"no version any more", std::nullopt, true, false},
      {"entry left the configuration", 124, false, false},
      {"version file cannot be deleted", 124, true, true},
      {"removed entry's version file cannot be deleted", 124, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir project;
    ScenarioEntry core{ScenarioConfig("core", project.wpath(), L""), c.newVersion, false, {}, {}};
    // With 124 the entry names files below 124/, while the recorded ones lie below 123/, so both
    // old files lose their owner. Without a version the lists stay empty, with the same effect.
    if (c.newVersion) {
      std::string v = std::to_string(*c.newVersion);
      core.standardFiles = {v + "/manifest_core_9.1.pc.txt", v + "/pack_core_9.1.pc.bin"};
    }
    ProcessingContext context;
    // An entry that left the configuration is modelled by an empty context; `core` is then built
    // but not passed on.
    FillContext(context, c.configured ? std::vector<ScenarioEntry>{core} : std::vector<ScenarioEntry>{});
    const std::wstring versionFile = ToWide(project.File("main/extvex/version_core_9.1.pc.json"));
    const std::vector<std::wstring> oldFiles = {ToWide(project.File("main/extvex/123/manifest_core_9.1.pc.txt")),
                                                ToWide(project.File("main/extvex/123/pack_core_9.1.pc.bin"))};
    PersistentData history;
    for (const std::wstring& path : oldFiles) {
      Touch(ToUtf8(path));
      history.Add(path);
    }
    Touch(ToUtf8(versionFile));
    history.Add(versionFile);  // recorded last, as the program records it

    LogCapture log;
    // Created after the files are set up and once per case, so the list starts empty. Being
    // declared after `project`, it is destroyed first, and the temporary directory is removed
    // without the override.
    DeleteRecorder recorder;
    if (c.versionFileUndeletable) recorder.failing.insert(versionFile);
    // The version file is last in the history, so walking the history in order would delete it
    // last. The clean-up has to bring it forward for the checks below to hold.
    CleanupOrphanedFiles(history, context);

    // An index below the size shows that the delete was attempted, which must also be true in the
    // cases where it fails.
    ASSERT_LT(recorder.IndexOf(versionFile), recorder.deleted.size());
    for (const std::wstring& path : oldFiles) {
      if (c.versionFileUndeletable) {
        EXPECT_TRUE(FileExists(ToUtf8(path)));
        EXPECT_TRUE(history.Contains(path)) << "kept for a later run";
      } else {
        // An old file that was never tried would pass this comparison too; the check that it is
        // gone from the disk closes that gap.
        EXPECT_LT(recorder.IndexOf(versionFile), recorder.IndexOf(path));
        EXPECT_FALSE(FileExists(ToUtf8(path)));
        EXPECT_FALSE(history.Contains(path));
      }
    }
    EXPECT_EQ(FileExists(ToUtf8(versionFile)), c.versionFileUndeletable);
    // A configured entry's version file keeps its place in the history
    // (the version-file step settles it); an orphaned one leaves it.
    std::vector<std::wstring> recorded;
    // Expected results: an update or a lost version leaves only the version file's path, a removed
    // entry leaves nothing, and an undeletable version file leaves manifest, pack and version file
    // in their recorded order.
    if (c.versionFileUndeletable) recorded = oldFiles;
    if (c.configured || c.versionFileUndeletable) recorded.push_back(versionFile);
    EXPECT_EQ(history.Paths(), recorded);
    if (c.versionFileUndeletable) {
      EXPECT_NE(log.Text().find("Failed to delete file: " + ToUtf8(versionFile) + " (Error: 5)"), std::string::npos)
          << log.Text();
    }
  }
}

// An entry that keeps its version loses no file and keeps its version file;
// another entry in the same folder losing its files does not touch it.
TEST(DownloadHistoryTest, VersionFileOfAnEntryThatLosesNothingStays) {
  TempDir project;
  ScenarioEntry core{ScenarioConfig("core", project.wpath(), L""), 5, false, {"5/pack_core_9.1.pc.bin"}, {}};
  ScenarioEntry hud{ScenarioConfig("hud", project.wpath(), L""), 6, false, {"6/pack_hud_9.1.pc.bin"}, {}};
  ProcessingContext context;
  FillContext(context, {core, hud});
  PersistentData history;
  // Core names 5/pack_core, which is recorded, so it loses nothing. Hud now names 6/pack_hud while
  // 2/pack_hud is recorded, so that pack and hud's version file are deleted, though both version
  // files share one folder.
  for (const char* name : {"main/extvex/5/pack_core_9.1.pc.bin", "main/extvex/version_core_9.1.pc.json",
                           "main/extvex/2/pack_hud_9.1.pc.bin", "main/extvex/version_hud_9.1.pc.json"}) {
    Touch(project.File(name));
    history.Add(ToWide(project.File(name)));
  }
  CleanupOrphanedFiles(history, context);
  EXPECT_TRUE(FileExists(project.File("main/extvex/5/pack_core_9.1.pc.bin")));
  EXPECT_TRUE(FileExists(project.File("main/extvex/version_core_9.1.pc.json")));
  EXPECT_FALSE(FileExists(project.File("main/extvex/2/pack_hud_9.1.pc.bin")));
  EXPECT_FALSE(FileExists(project.File("main/extvex/version_hud_9.1.pc.json")));
  // hud is still configured: its version file's path keeps its place for
  // the version-file step.
  EXPECT_EQ(history.Paths(), (std::vector<std::wstring>{ToWide(project.File("main/extvex/5/pack_core_9.1.pc.bin")),
                                                        ToWide(project.File("main/extvex/version_core_9.1.pc.json")),
                                                        ToWide(project.File("main/extvex/version_hud_9.1.pc.json"))}));
}

TEST(DownloadHistoryTest, UpdateDownloadHistoryRecordsCompletedFilesOfGroupsThatDidNotFail) {
  HttpTestServer http;
  // Only /ok has a handler; the server answers /missing with 404, which makes s2.bin the download
  // that did not complete.
  http.server().Get("/ok", [](const httplib::Request&, httplib::Response& res) { res.set_content("b", "text/plain"); });
  ASSERT_TRUE(http.Start());
  TempDir dir;
  auto download = [&](HttpRequestManager& batch, const char* path, const std::string& file) {
    return *batch.AddRequest(HttpRequestParams(http.Url(path), ToWide(dir.File(file)), 0), nullptr);
  };

  ProcessingContext context;
  PersistentData history;
  UpdateDownloadHistory(context, history);  // no file batch: nothing to do
  EXPECT_TRUE(history.Paths().empty());

  FillContext(context, {ScenarioEntry{ScenarioConfig("one", dir.wpath(), L""), 1, false, {}, {}},
                        ScenarioEntry{ScenarioConfig("two", dir.wpath(), L""), 1, false, {}, {}}});
  // The batch and the request ids are put in place by hand, so the update is tested without
  // StartFileDownloads.
  context.fileRequests = std::make_unique<HttpRequestManager>();
  HttpRequestManager& batch = *context.fileRequests;
  DynamicRuntimeEntry& one = context.entries[0];
  DynamicRuntimeEntry& two = context.entries[1];
  // The 99 is written by hand, not returned by the batch. It must add no record and must not keep
  // s1.bin from being recorded.
  one.standardGroup.requestIds = {download(batch, "/ok", "s1.bin"), download(batch, "/missing", "s2.bin"), 99};
  one.devGroup.requestIds = {download(batch, "/ok", "d1.bin")};
  // d1.bin downloads well, but its group is marked as failed, and a failed group gets none of its
  // files recorded.
  one.devGroup.failed = true;
  two.standardGroup.requestIds = {download(batch, "/ok", "known.bin")};
  history.Add(ToWide(dir.File("known.bin")));
  // The results have to be final first: a download still under way is not yet a completed file.
  WaitForBatch(batch);

  UpdateDownloadHistory(context, history);
  // known.bin was recorded beforehand and completes again, so it must appear once and keep its
  // first place. Of the others only s1.bin is added.
  EXPECT_EQ(history.Paths(), (std::vector<std::wstring>{ToWide(dir.File("known.bin")), ToWide(dir.File("s1.bin"))}));
}

}  // namespace
