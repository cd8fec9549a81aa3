// The file primitives the crash path writes and the handler copies with:
// nothing planted at a path (a link, a FIFO, a folder, a file) is written
// through or read.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

#include "log/text.h"
#include "platform/directory_owner.h"
#include "platform/fault_hooks.h"
#include "platform/last_error.h"
#include "platform/private_files.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// symlink_status reports on a link itself rather than its target, and the mask leaves only the
// nine read, write and execute bits.
fs::perms ModeOf(const std::string& path) { return fs::symlink_status(path).permissions() & fs::perms::all; }

// What may be waiting at a crash file's path when it is written.
struct Planted {
  // Shown in the trace, so a failure says which kind of entry caused it.
  const char* name;
  // Puts the entry at path. Only the link kinds use victim, the file that must come through
  // unchanged.
  std::function<void(const std::string& path, const std::string& victim)> plant;
};

const Planted kPlanted[] = {
    {"link to a victim file", [](const std::string& path, const std::string& victim) { fs::create_symlink(victim, path); }},
    {"dangling link", [](const std::string& path, const std::string& victim) {
       // The target does not exist, so a create that followed the link would leave a new file
       // there as evidence.
       fs::create_symlink(victim + ".missing", path);
     }},
    {"stale file", [](const std::string& path, const std::string&) { WriteFileBytes(path, "stale"); }},
    {"fifo", [](const std::string& path, const std::string&) { mkfifo(path.c_str(), 0600); }},
};

TEST(FaultFileCreation, NewFileIsPrivate) {
  TempDir dir;
  std::string path = dir.File("info.json");
  int file = platform::CreateFileForFault(path.c_str(), false);
  // Handles are plain integers and a negative one means failure.
  ASSERT_GE(file, 0);
  ASSERT_TRUE(platform::WriteFileForFault(file, "{}", 2));
  platform::CloseFileForFault(file);
  EXPECT_EQ(ReadFileBytes(path), "{}");
  EXPECT_EQ(ModeOf(path), fs::perms::owner_read | fs::perms::owner_write);
}

TEST(FaultFileCreation, NothingPlantedIsWrittenThrough) {
  // A fresh folder for each kind keeps one entry from affecting the next.
  for (const Planted& p : kPlanted) {
    SCOPED_TRACE(p.name);
    TempDir dir;
    std::string victim = dir.File("victim");
    WriteFileBytes(victim, "keep me");
    std::string path = dir.File("~crashed");
    p.plant(path, victim);
    // With false, an entry of any planted kind makes the creation fail, even an ordinary stale
    // file.
    int file = platform::CreateFileForFault(path.c_str(), false);
    EXPECT_LT(file, 0);
    // The failed handle is closed as well, so the close call has to accept a negative one.
    platform::CloseFileForFault(file);
    EXPECT_EQ(ReadFileBytes(victim), "keep me");
    EXPECT_FALSE(fs::exists(victim + ".missing"));
  }
}

// Within the program's own run folder a stale entry is replaced by a new
// file; a link is removed, never followed.
TEST(FaultFileCreation, StaleEntryIsReplacedWhenAsked) {
  for (const Planted& p : kPlanted) {
    SCOPED_TRACE(p.name);
    TempDir dir;
    std::string victim = dir.File("victim");
    WriteFileBytes(victim, "keep me");
    std::string path = dir.File("~crashed");
    p.plant(path, victim);
    // With true, the entry itself is removed and a new file takes its place, so all four kinds
    // must succeed.
    int file = platform::CreateFileForFault(path.c_str(), true);
    ASSERT_GE(file, 0);
    platform::CloseFileForFault(file);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
    // Zero length shows that the old text was not kept, and for a link that the victim was not
    // opened in its place.
    EXPECT_EQ(fs::file_size(path), 0u);
    EXPECT_EQ(ModeOf(path), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(ReadFileBytes(victim), "keep me");
    EXPECT_FALSE(fs::exists(victim + ".missing"));
  }
}

TEST(PrivateFiles, ReadsOnlyRegularFilesNamedDirectly) {
  TempDir dir;
  std::string victim = dir.File("victim");
  WriteFileBytes(victim, "secret");
  std::string regular = dir.File("regular");
  // The explicit length keeps the zero byte in the middle. Built from a C string, the content
  // would end after the a.
  WriteFileBytes(regular, std::string("a\0b", 3));
  fs::create_symlink(victim, dir.File("link"));
  // Nobody writes to this FIFO, so a reader that opened it in the usual blocking way would hang.
  mkfifo(dir.File("fifo").c_str(), 0600);
  fs::create_directory(dir.File("folder"));
  const struct {
    std::string path;
    bool readable;
  } kCases[] = {
      {regular, true},          {dir.File("link"), false}, {dir.File("fifo"), false},
      {dir.File("folder"), false}, {dir.File("missing"), false}, {"/dev/zero", false},
  };
  // /dev/zero never reaches an end, so it has to be refused by its file type before any reading to
  // the end.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    std::optional<std::string> bytes = platform::ReadRegularFileNoFollow(c.path);
    EXPECT_EQ(bytes.has_value(), c.readable);
    if (bytes) {
      EXPECT_EQ(*bytes, std::string("a\0b", 3));
    }
  }
}

TEST(PrivateFiles, WritesOnlyNewFiles) {
  for (const Planted& p : kPlanted) {
    SCOPED_TRACE(p.name);
    TempDir dir;
    std::string victim = dir.File("victim");
    WriteFileBytes(victim, "keep me");
    std::string path = dir.File("report.json");
    p.plant(path, victim);
    // There is no replace option here: whatever already sits at the path, a stale regular file
    // included, makes the write fail.
    EXPECT_FALSE(platform::WriteNewPrivateFile(path, "report"));
    EXPECT_EQ(ReadFileBytes(victim), "keep me");
    EXPECT_FALSE(fs::exists(victim + ".missing"));
  }
  // The same call in an empty folder succeeds, so the refusals above come from the planted
  // entries.
  TempDir dir;
  ASSERT_TRUE(platform::WriteNewPrivateFile(dir.File("report.json"), "report"));
  EXPECT_EQ(ReadFileBytes(dir.File("report.json")), "report");
  EXPECT_EQ(ModeOf(dir.File("report.json")), fs::perms::owner_read | fs::perms::owner_write);
}

TEST(PrivateDirectories, OnlyOwnUnsharedRealFolders) {
  TempDir dir;
  fs::create_directory(dir.File("private"));
  // Mode 0741: group read and execute for others do not count as shared.
  fs::permissions(dir.File("private"), fs::perms::owner_all | fs::perms::group_read | fs::perms::others_exec);
  fs::create_directory(dir.File("shared"));
  fs::permissions(dir.File("shared"), fs::perms::all);
  fs::create_directory(dir.File("group"));
  // Mode 0720: write permission for the group alone is enough to refuse the folder.
  fs::permissions(dir.File("group"), fs::perms::owner_all | fs::perms::group_write);
  // The target passes the check by itself, so this entry can fail only for being a link.
  fs::create_directory_symlink(dir.File("private"), dir.File("link"));
  WriteFileBytes(dir.File("file"), "");
  const struct {
    const char* name;
    bool isPrivate;
  } kCases[] = {{"private", true}, {"shared", false}, {"group", false}, {"link", false}, {"file", false},
                {"missing", false}};
  for (const auto& c : kCases) {
    EXPECT_EQ(platform::IsPrivateDirectory(ToWide(dir.File(c.name))), c.isPrivate) << c.name;
  }
}

TEST(PrivateDirectories, CreationIsExclusiveAndPrivate) {
  TempDir dir;
  ASSERT_TRUE(platform::CreatePrivateDirectory(ToWide(dir.File("new"))));
  EXPECT_EQ(ModeOf(dir.File("new")), fs::perms::owner_all);
  // A folder that already exists is an error even when it is private and our own, so success means
  // this call made it.
  EXPECT_FALSE(platform::CreatePrivateDirectory(ToWide(dir.File("new"))));
  EXPECT_EQ(platform::GetLastError(), platform::kErrorAlreadyExists);
  fs::create_directory_symlink(dir.File("new"), dir.File("link"));
  EXPECT_FALSE(platform::CreatePrivateDirectory(dir.File("link")));
  EXPECT_EQ(platform::GetLastError(), platform::kErrorAlreadyExists);
}

}  // namespace
