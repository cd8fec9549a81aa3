// The history list and its file "vex_history.json".
#include "transfer/persistent_data.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "log/text.h"
#include "platform/last_error.h"
#include "support/download_log_capture.h"
#include "support/fault_file_system.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/unprivileged_user.h"

namespace {

// Checks an ordered list of paths, its loading from a JSON array and its saving back as one. Load
// cases run from a table of file contents, and each compares the return value, the resulting list
// and the logged error. Save cases make one step fail at a time, through injected faults, folder
// permissions or a second open handle, and then compare the old file byte for byte. Saving goes
// through a side file with ".new" added to the name, which must be gone after a save, failed or
// not, that had it to itself.
TEST(PersistentDataTest, ListOperations) {
  PersistentData history;
  history.Add(L"/a");
  history.Add(L"/b");
  // A path already in the list is not added again and keeps its first position.
  history.Add(L"/a");
  history.Add(L"/c");
  EXPECT_EQ(history.Paths(), (std::vector<std::wstring>{L"/a", L"/b", L"/c"}));
  EXPECT_TRUE(history.Contains(L"/b"));
  // Paths are compared exactly: neither case nor a trailing slash is evened out.
  EXPECT_FALSE(history.Contains(L"/B"));
  EXPECT_FALSE(history.Contains(L"/b/"));
  history.Remove(L"/b");
  history.Remove(L"/missing");
  EXPECT_EQ(history.Paths(), (std::vector<std::wstring>{L"/a", L"/c"}));
}

struct LoadCase {
  const char* name;
  std::optional<std::string> content;  // nothing: no file
  // What Load returns. A missing file is a success with an empty list; only content that is not a
  // JSON array gives false.
  bool result;
  std::vector<std::wstring> paths;
  std::string logged;  // after "]: ", with the file name for "%s"; "" = no JSON line
};

TEST(PersistentDataTest, Load) {
  TempDir dir;
  const std::string file = dir.File("vex_history.json");
  const std::vector<LoadCase> cases = {
      {"missing file", std::nullopt, true, {}, ""},
      {"empty array", "[]", true, {}, ""},
      {"paths in order", "[\"/p/main/extvex/1/a.bin\",\"/p/main/extvex/version_c_1.json\"]", true,
       {L"/p/main/extvex/1/a.bin", L"/p/main/extvex/version_c_1.json"}, ""},
      {"mixed elements", "[1, \"/only\", null, {\"x\":1}, [\"/nested\"]]", true, {L"/only"}, ""},
      {"duplicates kept", "[\"/d\",\"/d\"]", true, {L"/d", L"/d"}, ""},
      {"escapes and UTF-8", "[\"C:\\\\x\\\\\u00e4.bin\",\"\\u00fc\"]", true, {L"C:\\x\\\u00e4.bin", L"\u00fc"}, ""},
      {"text ends at NUL", std::string("[\"/n\"]\0 trailing garbage", 24), true, {L"/n"}, ""},
      {"object", "{\"paths\":[\"/a\"]}", false, {}, "Persistent data file does not contain a valid array: %s"},
      {"bare string", "\"/a\"", false, {}, "Persistent data file does not contain a valid array: %s"},
      {"truncated", "[\"/a\",", false, {}, "Persistent data JSON parse error: %s (Invalid value.)"},
      {"empty file", "", false, {}, "Persistent data JSON parse error: %s (The document is empty.)"},
      {"missing comma", "[\"/a\" \"/b\"]", false, {},
       "Persistent data JSON parse error: %s (Missing a comma or ']' after an array element.)"},
      // Nesting far beyond any stack: a parse error, or a valid array.
      {"a million open brackets", std::string(1000000, '['), false, {},
       "Persistent data JSON parse error: %s (Invalid value.)"},
      {"deep but closed", "[\"/top\"," + std::string(200000, '[') + std::string(200000, ']') + "]", true,
       {L"/top"}, ""},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(file);
    if (c.content) WriteFileBytes(file, *c.content);
    PersistentData history;
    history.Add(L"/left over");
    LogCapture log;
    EXPECT_EQ(history.Load(ToWide(file)), c.result);
    EXPECT_EQ(history.Paths(), c.paths);
    // Read but no history: the run's own history replaces it.
    EXPECT_FALSE(history.FileKept());
    std::string text = log.Text();
    if (c.logged.empty()) {
      EXPECT_EQ(text.find("[       JSON]"), std::string::npos) << text;
    } else {
      std::string expected = c.logged;
      expected.replace(expected.find("%s"), 2, file);
      EXPECT_NE(text.find("[  ERROR][       JSON]: " + expected + "\r\n"), std::string::npos) << text;
    }
  }
}

// What the user may write but not read, and a FIFO where the file should
// be: the stated line and the reason, and the file stays as it is. (Folders,
// locks and failing reads: unreadable_history_test.cc, on every platform.)
TEST(PersistentDataTest, FileTheUserCannotReadOrThatIsAFifoIsKept) {
  struct Case {
    const char* name;
    bool fifo;
    std::vector<std::string> logged;  // with %s for the file, %d for the folder
  } cases[] = {
      {"mode 0200",
       false,
       {"[  ERROR][       JSON]: Failed to read file: %s",
        "[  ERROR][       JSON]: Cannot read the download history in %d (Error: 5, Permission denied); it is kept as "
        "it is"}},
      {"FIFO",
       true,
       {"[  ERROR][       JSON]: Failed to get file size: %s",
        "[  ERROR][       JSON]: Cannot read the download history in %d (Error: 1, Incorrect function.); it is kept "
        "as it is"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string file = dir.File("vex_history.json");
    const std::string recorded = "[\"/game/main/extvex/7/pack_a_1.bin\"]";
    if (c.fifo) {
      ASSERT_EQ(mkfifo(file.c_str(), 0644), 0);
    } else {
      WriteFileBytes(file, recorded);
      std::filesystem::permissions(file, std::filesystem::perms::owner_write);
      ASSERT_TRUE(GiveToUser(file, kNobodyUid, kNobodyGid));
    }
    OpenPathForOthers(dir.path());
    auto load = [&] {
      PersistentData history;
      const bool loaded = history.Load(ToWide(file));
      history.Add(L"/new");
      const bool saved = history.Save(ToWide(file));
      return (loaded ? 1 : 0) | (history.FileKept() ? 2 : 0) | (saved ? 4 : 0);
    };
    LogCapture log;
    const int outcome = CanSwitchUsers() ? RunAsUser(kNobodyUid, kNobodyGid, load) : load();
    EXPECT_EQ(outcome, 2) << "loaded | kept << 1 | saved << 2";
    std::vector<std::string> expected;
    for (std::string line : c.logged) {
      if (line.find("%s") != std::string::npos) line.replace(line.find("%s"), 2, file);
      if (line.find("%d") != std::string::npos) line.replace(line.find("%d"), 2, dir.path());
      expected.push_back(line);
    }
    expected.push_back("[WARNING][       JSON]: Not saving the download history over " + file +
                       ", which could not be read: what this run placed stays unrecorded");
    EXPECT_EQ(logcapture::SplitLogLines(log.Text()), expected) << log.Text();
    if (c.fifo) {
      struct stat st;
      ASSERT_EQ(lstat(file.c_str(), &st), 0);
      EXPECT_TRUE(S_ISFIFO(st.st_mode));
    } else {
      std::filesystem::permissions(file, std::filesystem::perms::owner_all);
      EXPECT_EQ(ReadFileBytes(file), recorded);
    }
  }
}

TEST(PersistentDataTest, SaveWritesCompactJsonAndSameBytesTwice) {
  TempDir dir;
  const std::string file = dir.File("vex_history.json");
  PersistentData history;
  ASSERT_TRUE(history.Save(ToWide(file)));
  EXPECT_EQ(ReadFileBytes(file), "[]");

  history.Add(L"/p/main/extvex/1/a.bin");
  history.Add(L"C:\\odd \"quoted\"\tname");
  history.Add(L"/p/\u00fcber/\u4e2d.bin");
  ASSERT_TRUE(history.Save(ToWide(file)));
  const std::string first = ReadFileBytes(file);
  EXPECT_EQ(first,
            "[\"/p/main/extvex/1/a.bin\",\"C:\\\\odd \\\"quoted\\\"\\tname\",\"/p/\xC3\xBC" "ber/\xE4\xB8\xAD.bin\"]");
  // The second save replaces an existing file, where the first found only the "[]" of the empty
  // history.
  ASSERT_TRUE(history.Save(ToWide(file)));
  EXPECT_EQ(ReadFileBytes(file), first);
  EXPECT_FALSE(FileExists(file + ".new"));

  PersistentData reloaded;
  ASSERT_TRUE(reloaded.Load(ToWide(file)));
  EXPECT_EQ(reloaded.Paths(), history.Paths());
}

struct SaveFaultCase {
  const char* name;
  // A pointer to member lets each row name the fault field that the loop sets to an error code.
  uint32_t FaultFileSystem::*fault;  // nullptr: a folder has the file's name
  std::string logged;
};

// Whatever step of the save fails, the previous history stays whole.
TEST(PersistentDataTest, FailedSaveKeepsThePreviousFile) {
  const std::vector<SaveFaultCase> cases = {
      {"cannot create", &FaultFileSystem::failOpenForWrite, "Failed to open file for writing: "},
      {"write fails half way", &FaultFileSystem::failWrite, "Failed to write complete data to file: "},
      {"sync fails", &FaultFileSystem::failSync, "Failed to write complete data to file: "},
      {"rename fails", &FaultFileSystem::failMove, "Failed to write complete data to file: "},
      // A folder is never a file to be created or replaced.
      {"a folder in the file's place", nullptr, "Failed to open file for writing: "},
  };
  for (const SaveFaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string file = dir.File("vex_history.json");
    const std::string previous = "[\"/kept/one\",\"/kept/two\"]";
    if (c.fault != nullptr) {
      WriteFileBytes(file, previous);
    } else {
      // The folder inside makes it non-empty, so the check below also shows that its contents were
      // not deleted.
      std::filesystem::create_directories(file + "/inside");
    }

    PersistentData history;
    // Longer than the whole old file (41 characters against 25), so writing in place would spoil
    // all of the old text.
    history.Add(L"/new/path/that/is/much/longer/than/before");
    LogCapture log;
    {
      // The inner scope ends the faults before the files are read back and checked.
      FaultFileSystem faults;
      if (c.fault != nullptr) faults.*(c.fault) = platform::kErrorDiskFull;
      EXPECT_FALSE(history.Save(ToWide(file)));
    }
    if (c.fault != nullptr) {
      EXPECT_EQ(ReadFileBytes(file), previous);
    } else {
      EXPECT_TRUE(std::filesystem::is_directory(file + "/inside"));
    }
    EXPECT_FALSE(FileExists(file + ".new"));
    EXPECT_NE(log.Text().find("[  ERROR][       JSON]: " + c.logged + file + "\r\n"), std::string::npos)
        << log.Text();
  }
}

TEST(PersistentDataTest, SaveIntoReadOnlyFolderKeepsThePreviousFile) {
  TempDir dir;
  const std::string folder = dir.File("ro");
  std::filesystem::create_directory(folder);
  const std::string file = folder + "/vex_history.json";
  WriteFileBytes(file, "[\"/kept\"]");
  // Readable and searchable by everyone, writable by nobody but root.
  namespace fs = std::filesystem;
  // Nobody gets the write bit, so no new file can be created in the folder, although the old one
  // in it can still be read.
  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                              fs::perms::others_exec);
  OpenPathForOthers(dir.path());
  auto save = [&] {
    PersistentData history;
    history.Add(L"/new");
    return history.Save(ToWide(file)) ? 1 : 0;
  };
  LogCapture log;
  // Root is not held back by permission bits, so where the test can switch users the save runs as
  // another user. Otherwise it runs directly, and the missing write bit stops an ordinary user.
  int saved = CanSwitchUsers() ? RunAsUser(kNobodyUid, kNobodyGid, save) : save();
  // Removing a file needs write permission on its folder, so the owner's rights come back before
  // the temporary folder is given up.
  fs::permissions(folder, fs::perms::owner_all);
  EXPECT_EQ(saved, 0);
  EXPECT_EQ(ReadFileBytes(file), "[\"/kept\"]");
  // The stated line, then the folder and the reason.
  const std::vector<std::string> lines = logcapture::SplitLogLines(log.Text());
  const std::vector<std::string> expected = {
      "[  ERROR][       JSON]: Failed to open file for writing: " + file,
      "[  ERROR][       JSON]: Cannot save the download history in " + folder + " (Error: 5, Permission denied)"};
  // Compares the whole log, so an extra or repeated line fails as well.
  EXPECT_EQ(lines, expected) << log.Text();
}

TEST(PersistentDataTest, SecondWriterIsRefusedWhileTheFirstHoldsTheFile) {
  TempDir dir;
  const std::string file = dir.File("vex_history.json");
  WriteFileBytes(file, "[\"/kept\"]");
  // Save writes to this same ".new" name, so holding it open without sharing stands for another
  // program in the middle of its own save.
  auto holder = platform::Files().Open(ToWide(file + ".new"), platform::FileAccess::kWrite,
                                       platform::FileShare::kNone, platform::FileDisposition::kCreateAlways);
  ASSERT_TRUE(holder);
  PersistentData history;
  history.Add(L"/new");
  EXPECT_FALSE(history.Save(ToWide(file)));
  // Read straight after Save, since later file calls could overwrite the last error.
  EXPECT_EQ(platform::GetLastError(), platform::kErrorSharingViolation);
  EXPECT_EQ(ReadFileBytes(file), "[\"/kept\"]");
}

}  // namespace
