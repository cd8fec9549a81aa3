/*
 * Runs the crash folder code against real directories and checks what is on disk afterwards as
 * well as what was logged. Pruning tests build numbered run folders with controlled times and
 * compare the survivors with an expected set. Preparation tests follow the way from the temporary
 * folder down to the run folder and place an unusable folder at one step, to see the run move to
 * the fallback or get no folder at all. Expected sets and snapshots read from disk are taken
 * before the call under test, because that call changes the same directories.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "crash/crash_folders.h"
#include "crash/crash_log.h"
#include "log/text.h"
#include "platform/file_system.h"
#include "support/crash_log_capture.h"
#include "support/unprivileged_user.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Creates `count` run folders whose last-write times grow with their
// number; every third one holds a file.
void MakeRunFolders(const fs::path& parent, int count) {
  // A thousand hours back keeps the times in the past for the counts used here, at most 40, so a
  // folder made during a test is newer than these.
  auto base = fs::file_time_type::clock::now() - std::chrono::hours(1000);
  for (int i = 0; i < count; ++i) {
    fs::path folder = parent / ("run" + std::to_string(i));
    fs::create_directories(folder);
    if (i % 3 == 0) WriteFileBytes((folder / "info.json").string(), "{}");
    // Has to come last: creating info.json updates the folder's own write time and would make
    // every third folder look new. These filled folders also require the pruning to delete
    // contents, not just empty directories.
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
  // Uses the platform's own listing instead of directory_iterator, because the order of this
  // listing decides which 32 directories count as the first.
  auto entries = platform::Files().ListDirectory(ToWide(parent.string()));
  std::vector<platform::DirectoryEntry> considered;
  for (const auto& entry : *entries) {
    // Plain files don't use up any of the 32 places.
    if (entry.isDirectory && considered.size() < kRunFoldersEnumerated) considered.push_back(entry);
  }
  std::set<std::string> keep = FolderNames(parent);
  if (considered.size() <= kRunFoldersKept) return keep;
  std::sort(considered.begin(), considered.end(),
            [](const auto& a, const auto& b) { return a.lastWriteNs > b.lastWriteNs; });
  // Starts from all folders and removes the losers, so those beyond the first 32 stay whatever
  // their age. With 40 folders, places 15 to 31 of the sorted list are erased, 17 in all, and 23
  // remain.
  for (size_t i = kRunFoldersKept; i < considered.size(); ++i) keep.erase(ToUtf8(considered[i].name));
  return keep;
}

TEST(RunFolderPruning, KeepsTheNewestOfTheFirst32) {
  struct Case {
    int folders;
    size_t remaining;
    size_t deleted;
  };
  // The rows include both limits: 15 is the largest count that deletes nothing, 32 the largest at
  // which all folders are considered. At 40 a single call still deletes 17, so a crowded parent
  // isn't brought down to 15 at once.
  const Case cases[] = {{10, 10, 0}, {15, 15, 0}, {20, 15, 5}, {32, 15, 17}, {40, 23, 17}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folders);
    CrashLogCapture log;
    TempDir dir;
    fs::path parent = dir.path();
    MakeRunFolders(parent, c.folders);
    // This file must neither be deleted nor raise the number in the logged head line.
    WriteFileBytes((parent / "not-a-folder").string(), "x");
    std::set<std::string> expected = ExpectedAfterPruning(parent);
    PruneRunFolders(ToWide(parent.string()));
    EXPECT_EQ(FolderNames(parent), expected);
    EXPECT_EQ(FolderNames(parent).size(), c.remaining);
    EXPECT_TRUE(fs::exists(parent / "not-a-folder"));
    size_t deletedNotes = 0;
    // Searching backwards from position 0 can match at the start alone, so this is a prefix test,
    // and each match adds 1.
    for (const auto& [level, message] : log.messages()) deletedNotes += message.rfind("Folder deleted: [", 0) == 0;
    EXPECT_EQ(deletedNotes, c.deleted);
    // The logged number is how many folders were considered, not how many exist: 40 folders give
    // "32 / 15".
    unsigned counted = std::min(c.folders, 32);
    std::string head = "Number of files found for [" + parent.string() + "]: " + std::to_string(counted) + " / 15. ";
    EXPECT_EQ(log.Count(kCrashLogNote, head + (c.deleted > 0 ? "Deleting oldest files:\n"
                                                             : "Not necessary to delete some files.\n")),
              1u);
  }
}

// Twenty folders all fall within the first 32, so enumeration order can't change the outcome and
// the survivors can be named: run0 to run4 go. This tests the rule without relying on the
// calculation in ExpectedAfterPruning.
TEST(RunFolderPruning, TwentyFoldersLoseTheFiveOldest) {
  TempDir dir;
  MakeRunFolders(dir.path(), 20);
  PruneRunFolders(ToWide(dir.path()));
  std::set<std::string> expected;
  for (int i = 5; i < 20; ++i) expected.insert("run" + std::to_string(i));
  EXPECT_EQ(FolderNames(dir.path()), expected);
}

// Twenty folders shrink to 15 and the new one makes 16. Creating it first would give 21 folders
// and pruning would then leave 15, so the count of 16 proves the order. run4 is the newest of the
// five deleted, run5 the oldest one kept.
TEST(RunFolderPreparation, PrunesThenCreatesTheNewRunFolder) {
  CrashLogCapture log;
  TempDir dir;
  fs::path parent = fs::path(dir.path()) / "Brevandyne" / "P";
  fs::create_directories(parent);
  MakeRunFolders(parent, 20);
  std::wstring run = PrepareRunFolder(dir.wpath(), L"", L"P", "20260101-000000000");
  EXPECT_EQ(run, ToWide((parent / "20260101-000000000").string()));
  EXPECT_TRUE(fs::is_directory(ToUtf8(run)));
  EXPECT_EQ(FolderNames(parent).size(), 16u);
  EXPECT_FALSE(fs::exists(parent / "run4"));
  EXPECT_TRUE(fs::exists(parent / "run5"));
  // A warning or an error would mean that folders made by this very user were refused.
  for (const auto& [level, message] : log.messages()) EXPECT_EQ(level, kCrashLogNote) << message;
}

// Every path below `root`, links not followed.
std::set<std::string> TreeOf(const std::string& root) {
  std::set<std::string> paths;
  for (const auto& entry : fs::recursive_directory_iterator(root)) paths.insert(entry.path().string());
  return paths;
}

// symlink_status looks at a link itself, not at its target. The mask drops the setuid, setgid and
// sticky bits; a new folder can inherit setgid from its parent, which would upset the comparison
// with owner_all.
fs::perms ModeOf(const fs::path& path) { return fs::symlink_status(path).permissions() & fs::perms::all; }

// The temporary folder itself is missing here, so it is created along with the levels below it.
// Each folder checked must have mode 0700; a common umask of 022 alone would give 0755, which lets
// other users read it.
TEST(RunFolderPreparation, FoldersItMakesArePrivate) {
  TempDir dir;
  std::wstring temp = dir.wpath() + L"/not/yet";
  std::wstring run = PrepareRunFolder(temp, L"", L"P", "20260101-000000000");
  ASSERT_EQ(run, temp + L"/Brevandyne/P/20260101-000000000");
  for (const char* folder : {"not/yet", "not/yet/Brevandyne", "not/yet/Brevandyne/P",
                             "not/yet/Brevandyne/P/20260101-000000000"}) {
    EXPECT_EQ(ModeOf(fs::path(dir.path()) / folder), fs::perms::owner_all) << folder;
  }
}

// A place on the way to the run folder that another user could have set up
// is not written into; the run's crash data goes below the fallback, and the
// refused place keeps exactly what it held.
TEST(RunFolderPreparation, UnsafeFoldersSendCrashDataToTheFallback) {
  const std::string kTimeCode = "20260101-000000000";
  struct Case {
    const char* name;
    // Sets the temporary folder `temp` up; returns the folder to be refused.
    std::function<std::string(const fs::path& temp, const fs::path& elsewhere)> stage;
    bool needsRoot;
  };
  const Case cases[] = {
      {"linked runs parent",
       [](const fs::path& temp, const fs::path& elsewhere) {
         fs::create_directories(temp / "Brevandyne");
         // The link's target already holds 20 run folders. Pruning through the link would delete
         // five of them, and the comparison of the trees would show it.
         fs::create_directory_symlink(elsewhere, temp / "Brevandyne" / "P");
         return (temp / "Brevandyne" / "P").string();
       },
       false},
      {"linked vendor folder",
       [](const fs::path& temp, const fs::path& elsewhere) {
         // With P behind the link, the path would look complete to code that follows links. The
         // refusal has to come one level higher, at the vendor folder.
         fs::create_directories(elsewhere / "P");
         fs::create_directory_symlink(elsewhere, temp / "Brevandyne");
         return (temp / "Brevandyne").string();
       },
       false},
      {"runs parent writable by others",
       [](const fs::path& temp, const fs::path&) {
         MakeRunFolders(temp / "Brevandyne" / "P", 20);
         // Set after creation, because the umask limits the mode of new directories but not an
         // explicit change. The 20 folders inside show that the check precedes the pruning;
         // otherwise five would be missing afterwards.
         fs::permissions(temp / "Brevandyne" / "P", fs::perms::all);
         return (temp / "Brevandyne" / "P").string();
       },
       false},
      {"vendor folder writable by its group",
       [](const fs::path& temp, const fs::path&) {
         fs::create_directories(temp / "Brevandyne");
         // Mode 0770: write access for the group is enough for a refusal, even with no access for
         // others.
         fs::permissions(temp / "Brevandyne", fs::perms::owner_all | fs::perms::group_all);
         return (temp / "Brevandyne").string();
       },
       false},
      {"run folder already there",
       [kTimeCode](const fs::path& temp, const fs::path&) {
         // The folder belongs to this user, yet it is refused, because a run folder has to be
         // newly made by the call. Creation that accepts an existing directory as success would
         // fail this row.
         fs::create_directories(temp / "Brevandyne" / "P" / kTimeCode);
         return (temp / "Brevandyne" / "P" / kTimeCode).string();
       },
       false},
      {"runs parent of another user",
       [](const fs::path& temp, const fs::path&) {
         MakeRunFolders(temp / "Brevandyne" / "P", 20);
         // Root can write here whoever owns the folder, so trying access isn't enough: the owner
         // has to be compared.
         GiveToUser((temp / "Brevandyne" / "P").string(), kOtherUid, kOtherGid);
         return (temp / "Brevandyne" / "P").string();
       },
       true},
      {"vendor folder of another user",
       [](const fs::path& temp, const fs::path&) {
         fs::create_directories(temp / "Brevandyne");
         GiveToUser((temp / "Brevandyne").string(), kOtherUid, kOtherGid);
         return (temp / "Brevandyne").string();
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Another user's folder can only be staged by root; as an ordinary user
    // the ownership check is met by the other cases' own folders.
    if (c.needsRoot && !CanSwitchUsers()) continue;
    CrashLogCapture log;
    TempDir dir;
    fs::path temp = fs::path(dir.path()) / "tmp";
    fs::path elsewhere = fs::path(dir.path()) / "elsewhere";
    // Not created here, so PrepareRunFolder has to make the fallback folder and the levels below
    // it.
    fs::path fallback = fs::path(dir.path()) / "runtime";
    fs::create_directories(temp);
    fs::create_directories(elsewhere);
    MakeRunFolders(elsewhere, 20);
    // Runs after the other folder has been filled, since the first row links straight to it and
    // expects its contents to survive.
    std::string refused = c.stage(temp, elsewhere);
    // The link target lies inside this root, so a change made through a link shows up in the
    // comparison too.
    std::set<std::string> before = TreeOf(dir.path());

    std::wstring run = PrepareRunFolder(ToWide(temp.string()), ToWide(fallback.string()), L"P", kTimeCode);
    fs::path expected = fallback / "Brevandyne" / "P" / kTimeCode;
    EXPECT_EQ(ToUtf8(run), expected.string());
    EXPECT_TRUE(fs::is_directory(expected));
    EXPECT_EQ(ModeOf(expected), fs::perms::owner_all);
    // Nothing pruned, nothing added outside the fallback.
    std::set<std::string> after = TreeOf(dir.path());
    // Drops the fallback folder and what lies below it, which didn't exist when the first snapshot
    // was taken.
    std::erase_if(after, [&](const std::string& p) { return p.rfind(fallback.string(), 0) == 0; });
    EXPECT_EQ(after, before);
    // The first path is the level at which the check failed, which can be a parent of the run
    // folder; the second is the complete new run folder.
    EXPECT_EQ(log.Count(kCrashLogWarning, "The crash data folder [" + refused +
                                              "] can't be used safely. It is left untouched; this run's crash data "
                                              "goes to [" +
                                              expected.string() + "].\n"),
              1u);
    // Beside notes, the fallback warning is the one kind of message allowed, so an error logged
    // from an attempt in the refused place fails the row.
    for (const auto& [level, message] : log.messages()) {
      EXPECT_TRUE(level == kCrashLogNote || message.rfind("The crash data folder [", 0) == 0) << message;
    }
  }
}

TEST(RunFolderPreparation, NoSafePlaceAtAllMeansNoRunFolder) {
  CrashLogCapture log;
  TempDir dir;
  fs::path temp = fs::path(dir.path()) / "tmp";
  fs::create_directories(temp / "Brevandyne");
  fs::permissions(temp / "Brevandyne", fs::perms::all);
  // Two ways to be left without a fallback: none is given, or it leads to the same refused vendor
  // folder.
  for (const std::wstring& fallback : {std::wstring(), ToWide(temp.string())}) {
    SCOPED_TRACE(ToUtf8(fallback));
    log.Clear();
    std::wstring run = PrepareRunFolder(ToWide(temp.string()), fallback, L"P", "20260101-000000000");
    // The empty path tells the caller that there is no run folder, and the next check shows that
    // nothing was created on the way to it.
    EXPECT_EQ(run, L"");
    EXPECT_FALSE(fs::exists(temp / "Brevandyne" / "P"));
    std::string refused = (temp / "Brevandyne").string();
    // Without a fallback the message has empty brackets in the second place; otherwise the same
    // vendor folder is named twice.
    std::string refusedFallback = fallback.empty() ? "" : refused;
    EXPECT_EQ(log.Count(kCrashLogError, "The crash data folder [" + refused + "] can't be used safely, nor can [" +
                                            refusedFallback + "]. This run keeps no crash data.\n"),
              1u);
  }
}

TEST(CrashFolderPaths, LayoutUnderTheBaseFolders) {
  EXPECT_EQ(CrashReportsFolderPath(L"/home/u/.local/share", L"Hollow Ridge Patch Downloader"),
            L"/home/u/.local/share/Brevandyne/Hollow Ridge Patch Downloader/crash_reports");
  // This base already ends in a slash, which must not be doubled, while the base above has none
  // and gets one.
  EXPECT_EQ(RunsParentPath(L"/tmp/", L"P"), L"/tmp/Brevandyne/P");
}

// The name after the last slash is replaced and the folder kept. For a program in the root folder
// the slash has to stay, and a path without a slash, the empty one included, gives the bare
// handler name.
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
  // The empty suffix checks the reports folder itself. failed_attempts lies inside uploaded, so
  // that level has to exist first.
  for (const char* sub : {"", "/fulldump", "/uploaded", "/uploaded/failed_attempts"}) {
    EXPECT_TRUE(fs::is_directory(root + sub)) << sub;
  }
}

}  // namespace
