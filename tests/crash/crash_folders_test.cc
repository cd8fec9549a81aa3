#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "crash/crash_folders.h"
#include "crash/crash_log.h"
#include "log/text.h"
#include "platform/file_system.h"
#include "support/crash_log_capture.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Creates `count` run folders whose last-write times grow with their
// number; every third one holds a file.
void MakeRunFolders(const fs::path& parent, int count) {
  auto base = fs::file_time_type::clock::now() - std::chrono::hours(1000);
  for (int i = 0; i < count; ++i) {
    fs::path folder = parent / ("run" + std::to_string(i));
    fs::create_directories(folder);
    if (i % 3 == 0) WriteFileBytes((folder / "info.json").string(), "{}");
    fs::last_write_time(folder, base + std::chrono::hours(i));
  }
}

std::set<std::string> FolderNames(const fs::path& parent) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(parent)) {
    if (entry.is_directory()) names.insert(entry.path().filename().string());
  }
  return names;
}

// The folders the pruning must keep: of the first 32 directories in
// enumeration order, all but the 15 newest go.
std::set<std::string> ExpectedAfterPruning(const fs::path& parent) {
  auto entries = platform::Files().ListDirectory(ToWide(parent.string()));
  std::vector<platform::DirectoryEntry> considered;
  for (const auto& entry : *entries) {
    if (entry.isDirectory && considered.size() < kRunFoldersEnumerated) considered.push_back(entry);
  }
  std::set<std::string> keep = FolderNames(parent);
  if (considered.size() <= kRunFoldersKept) return keep;
  std::sort(considered.begin(), considered.end(),
            [](const auto& a, const auto& b) { return a.lastWriteNs > b.lastWriteNs; });
  for (size_t i = kRunFoldersKept; i < considered.size(); ++i) keep.erase(ToUtf8(considered[i].name));
  return keep;
}

TEST(RunFolderPruning, KeepsTheNewestOfTheFirst32) {
  struct Case {
    int folders;
    size_t remaining;
    size_t deleted;
  };
  const Case cases[] = {{10, 10, 0}, {15, 15, 0}, {20, 15, 5}, {32, 15, 17}, {40, 23, 17}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folders);
    CrashLogCapture log;
    TempDir dir;
    fs::path parent = dir.path();
    MakeRunFolders(parent, c.folders);
    WriteFileBytes((parent / "not-a-folder").string(), "x");
    std::set<std::string> expected = ExpectedAfterPruning(parent);
    PruneRunFolders(ToWide(parent.string()));
    EXPECT_EQ(FolderNames(parent), expected);
    EXPECT_EQ(FolderNames(parent).size(), c.remaining);
    EXPECT_TRUE(fs::exists(parent / "not-a-folder"));
    size_t deletedNotes = 0;
    for (const auto& [level, message] : log.messages()) deletedNotes += message.rfind("Folder deleted: [", 0) == 0;
    EXPECT_EQ(deletedNotes, c.deleted);
    unsigned counted = std::min(c.folders, 32);
    std::string head = "Number of files found for [" + parent.string() + "]: " + std::to_string(counted) + " / 15. ";
    EXPECT_EQ(log.Count(kCrashLogNote, head + (c.deleted > 0 ? "Deleting oldest files:\n"
                                                             : "Not necessary to delete some files.\n")),
              1u);
  }
}

TEST(RunFolderPruning, TwentyFoldersLoseTheFiveOldest) {
  TempDir dir;
  MakeRunFolders(dir.path(), 20);
  PruneRunFolders(ToWide(dir.path()));
  std::set<std::string> expected;
  for (int i = 5; i < 20; ++i) expected.insert("run" + std::to_string(i));
  EXPECT_EQ(FolderNames(dir.path()), expected);
}

TEST(RunFolderPreparation, PrunesThenCreatesTheNewRunFolder) {
  CrashLogCapture log;
  TempDir dir;
  fs::path parent = fs::path(dir.path()) / "Brevandyne" / "P";
  fs::create_directories(parent);
  MakeRunFolders(parent, 20);
  std::wstring run = PrepareRunFolder(dir.wpath(), L"P", "20260101-000000000");
  EXPECT_EQ(run, ToWide((parent / "20260101-000000000").string()));
  EXPECT_TRUE(fs::is_directory(ToUtf8(run)));
  EXPECT_EQ(FolderNames(parent).size(), 16u);
  EXPECT_FALSE(fs::exists(parent / "run4"));
  EXPECT_TRUE(fs::exists(parent / "run5"));
}

TEST(RunFolderPreparation, ALinkedParentIsLeftAlone) {
  CrashLogCapture log;
  TempDir dir;
  TempDir elsewhere;
  MakeRunFolders(elsewhere.path(), 20);
  fs::create_directories(fs::path(dir.path()) / "Brevandyne");
  fs::create_directory_symlink(elsewhere.path(), fs::path(dir.path()) / "Brevandyne" / "P");
  std::wstring run = PrepareRunFolder(dir.wpath(), L"P", "20260101-000000000");
  EXPECT_FALSE(fs::exists(ToUtf8(run)));
  EXPECT_EQ(FolderNames(elsewhere.path()).size(), 20u);
  std::string parent = dir.path() + "/Brevandyne/P";
  EXPECT_EQ(log.Count(kCrashLogWarning,
                      "The run folders' parent [" + parent + "] isn't a folder of this user. It is left untouched.\n"),
            1u);
}

TEST(CrashFolderPaths, LayoutUnderTheBaseFolders) {
  EXPECT_EQ(CrashReportsFolderPath(L"/home/u/.local/share", L"Hollow Ridge Patch Downloader"),
            L"/home/u/.local/share/Brevandyne/Hollow Ridge Patch Downloader/crash_reports");
  EXPECT_EQ(RunsParentPath(L"/tmp/", L"P"), L"/tmp/Brevandyne/P");
}

TEST(CrashFolderPaths, HandlerBesideTheExecutable) {
  const struct {
    const wchar_t* executable;
    const wchar_t* handler;
  } kCases[] = {
      {L"/opt/game/vexdownloader", L"/opt/game/hlrCrashHandler"},
      {L"/vexdownloader", L"/hlrCrashHandler"},
      {L"vexdownloader", L"hlrCrashHandler"},
      {L"", L"hlrCrashHandler"},
  };
  for (const auto& c : kCases) EXPECT_EQ(HandlerPathBeside(c.executable), c.handler) << ToUtf8(c.executable);
}

TEST(CrashFolderPaths, CrashReportsTreeIsCreatedWithParents) {
  TempDir dir;
  std::wstring reports = CrashReportsFolderPath(dir.wpath() + L"/deep/er", L"P");
  CreateCrashReportsTree(reports);
  CreateCrashReportsTree(reports);  // a second run finds it in place
  std::string root = ToUtf8(reports);
  for (const char* sub : {"", "/fulldump", "/uploaded", "/uploaded/failed_attempts"}) {
    EXPECT_TRUE(fs::is_directory(root + sub)) << sub;
  }
}

}  // namespace
