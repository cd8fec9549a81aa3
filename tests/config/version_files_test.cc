// The version file beside the downloads and its bookkeeping in the history.
#include "config/version_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "config/destination_paths.h"
#include "log/text.h"
#include "platform/last_error.h"
#include "support/download_log_capture.h"
#include "support/download_scenario.h"
#include "support/fault_file_system.h"
#include "support/temp_dir.h"
#include "transfer/persistent_data.h"

namespace {

// Keeps the group ID away from any registry file of the machine.
class VersionFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("VEX_HKCU_FILE", hive_.c_str(), 1);
    // WriteVersionFile creates no folders itself, as the "folder missing" case below shows, so
    // successful writes need this one made beforehand.
    std::filesystem::create_directories(dir_.File("main/extvex"));
  }
  void TearDown() override { unsetenv("VEX_HKCU_FILE"); }

  TempDir dir_;
  // Built from dir_, so it must stay declared after it: members are initialised in declaration
  // order.
  std::string hive_ = dir_.File("HKCU.reg");
};

// One row of inputs and the exact file text they give. registryValue is the raw right-hand side of
// a .reg line, quotes included: nullopt means no hive file at all, while a pair of quotes means a
// value that is present but empty. The two differ, since the empty value suppresses the configured
// group ID and the absent one does not.
struct ContentCase {
  const char* name;
  int32_t version;
  std::string gvsURL;
  std::string configId;
  std::string configuredGroupId;
  std::wstring override;
  std::optional<std::string> registryValue;
  std::string text;
};

TEST_F(VersionFilesTest, ContentIsPrettyJsonInFixedOrder) {
  // The texts are compared byte for byte: four-space indent, LF line ends, none after the closing
  // brace. Both version numbers are written in each row, the string members only when not empty.
  // In the last row the quote and the backslash gain a backslash, while the non-ASCII letter stays
  // as its two UTF-8 bytes.
  const std::vector<ContentCase> cases = {
      {"every member", 123, "https://gvs.example/v1", "cfg-1", "grp", L"", std::nullopt,
       "{\n    \"formatVersion\": 1,\n    \"version\": 123,\n    \"gvsURL\": \"https://gvs.example/v1\",\n"
       "    \"gvsConfigId\": \"cfg-1\",\n    \"gvsGroupID\": \"grp\"\n}"},
      {"negative version, empty members left out", -42, "", "", "", L"", std::nullopt,
       "{\n    \"formatVersion\": 1,\n    \"version\": -42\n}"},
      {"override is the group ID", 1, "", "c", "grp", L"cli", std::nullopt,
       "{\n    \"formatVersion\": 1,\n    \"version\": 1,\n    \"gvsConfigId\": \"c\",\n    \"gvsGroupID\": \"cli\"\n}"},
      {"empty registry value drops the group ID", 1, "", "c", "grp", L"", "\"\"",
       "{\n    \"formatVersion\": 1,\n    \"version\": 1,\n    \"gvsConfigId\": \"c\"\n}"},
      {"strings escaped", 7, "u\"q\\b", "\u00e4", "", L"", std::nullopt,
       "{\n    \"formatVersion\": 1,\n    \"version\": 7,\n    \"gvsURL\": \"u\\\"q\\\\b\",\n"
       "    \"gvsConfigId\": \"\xC3\xA4\"\n}"},
  };
  for (const ContentCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the value an earlier row wrote; the rows share one hive path.
    std::filesystem::remove(hive_);
    if (c.registryValue) {
      WriteFileBytes(hive_, "Windows Registry Editor Version 5.00\r\n\r\n"
                            "[HKEY_CURRENT_USER\\Software\\Brevandyne\\Hollow Ridge\\VEXDownloader]\r\n"
                            "\"GroupID\"=" + *c.registryValue + "\r\n");
    }
    DownloadSubConfig config = ScenarioConfig("core", dir_.wpath(), L"");
    config.gvsURL = c.gvsURL;
    config.configId = c.configId;
    config.gvsGroupID = c.configuredGroupId;
    DynamicRuntimeEntry entry(config);
    entry.version = c.version;
    const std::wstring path = GetVersionFilePath(entry);
    ASSERT_TRUE(WriteVersionFile(path, entry, c.override));
    EXPECT_EQ(ReadFileBytes(ToUtf8(path)), c.text);
    // A file with this suffix left behind would mean the temporary copy was neither moved into
    // place nor removed.
    EXPECT_FALSE(FileExists(ToUtf8(path) + ".new"));
  }
}

// The pointer to member names the FaultFileSystem field to set, so one loop can inject a different
// failure per row. The two flags default to false and sit last, so rows that need neither can
// leave them out.
struct WriteFaultCase {
  const char* name;
  uint32_t FaultFileSystem::*fault;  // nullptr: no fault injected
  std::string logged;
  bool folderMissing = false;        // the download directory does not exist
  bool folderInPlace = false;        // a folder has the version file's name
};

TEST_F(VersionFilesTest, FailedWriteKeepsThePreviousFile) {
  const std::vector<WriteFaultCase> cases = {
      {"folder missing", nullptr, "Failed to open version file for writing: ", true},
      {"cannot create", &FaultFileSystem::failOpenForWrite, "Failed to open version file for writing: "},
      {"write fails half way", &FaultFileSystem::failWrite, "Failed to write version data to file: "},
      {"rename fails", &FaultFileSystem::failMove, "Failed to write version data to file: "},
      // A folder is never a file to be created or replaced.
      {"a folder in the file's place", nullptr, "Failed to open version file for writing: ", false, true},
  };
  for (const WriteFaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    DownloadSubConfig config = ScenarioConfig("core", c.folderMissing ? dir_.wpath() + L"/nowhere" : dir_.wpath(), L"");
    DynamicRuntimeEntry entry(config);
    entry.version = 5;
    const std::wstring path = GetVersionFilePath(entry);
    const std::string previous = "{\n    \"formatVersion\": 1,\n    \"version\": 4\n}";
    // Only the rows with an injected fault start from an earlier version 4 file, which must
    // survive the failed write of version 5 unchanged.
    if (c.fault != nullptr) WriteFileBytes(ToUtf8(path), previous);
    if (c.folderInPlace) {
      // The rows before this one leave their version 4 file at the same path, and
      // create_directories cannot make a folder over a file.
      std::filesystem::remove(ToUtf8(path));
      // The inner folder shows afterwards that the one in the file's place was not emptied or
      // replaced.
      std::filesystem::create_directories(ToUtf8(path) + "/inside");
    }
    LogCapture log;
    {
      // Kept in a block of its own so that the fault object is gone before the checks below read
      // the disk.
      FaultFileSystem faults;
      if (c.fault != nullptr) faults.*(c.fault) = platform::kErrorDiskFull;
      EXPECT_FALSE(WriteVersionFile(path, entry, L""));
    }
    EXPECT_NE(log.Text().find("[  ERROR][       CORE]: " + c.logged + ToUtf8(path) + "\r\n"), std::string::npos)
        << log.Text();
    if (c.fault != nullptr) {
      EXPECT_EQ(ReadFileBytes(ToUtf8(path)), previous);
    }
    if (c.folderInPlace) {
      EXPECT_TRUE(std::filesystem::is_directory(ToUtf8(path) + "/inside"));
      std::filesystem::remove_all(ToUtf8(path));
    }
    EXPECT_FALSE(FileExists(ToUtf8(path) + ".new"));
  }
}

// Starting state and expected result for one entry. The file is written when there is a version,
// no build mismatch and at least one group that did not fail; otherwise it is deleted and dropped
// from the history. With standardFailed true and devFailed false it is still written; with both
// true it goes.
struct UpdateCase {
  const char* name;
  std::optional<int32_t> version;
  bool mismatch;
  bool standardFailed;
  bool devFailed;
  bool fileBefore;
  bool recordedBefore;
  uint32_t deleteFault;  // error code the delete fails with, 0 = none
  bool fileAfter;
  bool recordedAfter;
};

TEST_F(VersionFilesTest, UpdateVersionFiles) {
  const std::vector<UpdateCase> cases = {
      {"written and recorded", 3, false, false, false, false, false, 0, true, true},
      {"recorded once only", 3, false, false, false, true, true, 0, true, true},
      {"standard failed, dev not: written", 3, false, true, false, false, false, 0, true, true},
      {"both groups failed: deleted", 3, false, true, true, true, true, 0, false, false},
      {"no version: deleted", std::nullopt, false, false, false, true, true, 0, false, false},
      {"build mismatch: deleted", 3, true, false, false, true, true, 0, false, false},
      {"deleting a missing file is no error", std::nullopt, false, false, false, false, true, 0, false, false},
      {"undeletable: stays recorded", std::nullopt, false, false, false, true, true, platform::kErrorAccessDenied,
       true, true},
  };
  for (const UpdateCase& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessingContext context;
    // Both file lists are empty, so no file can be lacking and the failed flags alone decide
    // whether a group counts.
    ScenarioEntry described{ScenarioConfig("core", dir_.wpath(), L""), c.version, c.mismatch, {}, {}};
    FillContext(context, {described});
    DynamicRuntimeEntry& entry = context.entries[0];
    entry.standardGroup.failed = c.standardFailed;
    entry.devGroup.failed = c.devFailed;
    const std::wstring path = GetVersionFilePath(entry);
    // The rows share one path, so a file left by the previous row has to go first.
    std::filesystem::remove(ToUtf8(path));
    if (c.fileBefore) WriteFileBytes(ToUtf8(path), "old");
    PersistentData history;
    // An unrelated record that must survive each update. It makes the expected count 2 with the
    // version file recorded and 1 without, so a path recorded twice would show up as 3.
    history.Add(L"/other");
    if (c.recordedBefore) history.Add(path);

    LogCapture log;
    {
      FaultFileSystem faults;
      faults.failDelete = c.deleteFault;
      UpdateVersionFiles(context, history);
    }
    EXPECT_EQ(FileExists(ToUtf8(path)), c.fileAfter);
    EXPECT_EQ(history.Contains(path), c.recordedAfter);
    EXPECT_EQ(history.Paths().size(), c.recordedAfter ? 2u : 1u);
    // A file that could not be deleted keeps its record, so the history still matches the disk;
    // the 5 in the message is the access denied code injected above.
    if (c.deleteFault != 0) {
      EXPECT_NE(log.Text().find("Failed to delete file: " + ToUtf8(path) + " (Error: 5)\r\n"), std::string::npos);
    }
  }
}

TEST_F(VersionFilesTest, FailedWriteLeavesTheHistoryAlone) {
  ProcessingContext context;
  FillContext(context, {ScenarioEntry{ScenarioConfig("core", dir_.wpath() + L"/missing", L""), 3, false, {}, {}}});
  PersistentData history;
  // The version is set and no group failed, so a write is attempted; it fails on the missing
  // folder, and a path enters the history only after a successful write.
  UpdateVersionFiles(context, history);
  EXPECT_TRUE(history.Paths().empty());
}

// A group counts only when each of its files is recorded and on disk at
// that moment, whatever its failed flag says: after a stop, or when a
// shared file was taken by another group's clean-up, a group that did not
// fail may lack files.
TEST_F(VersionFilesTest, VersionFileOnlyOverFilesInPlace) {
  // Each state pairs disk and history: kMissing is recorded with nothing on disk, kNotRecorded is
  // on disk without a record, and kFolder is recorded but has a directory under the file's name.
  // Only kInPlace satisfies both halves.
  enum File { kInPlace, kMissing, kNotRecorded, kFolder };
  struct Case {
    const char* name;
    std::vector<File> standard;  // the standard group's two files
    std::vector<File> dev;       // the dev group's one file
    bool standardFailed;
    bool written;  // else deleted and gone from the history
  } cases[] = {
      {"every file in place", {kInPlace, kInPlace}, {kInPlace}, false, true},
      {"one group in place is enough", {kInPlace, kMissing}, {kInPlace}, false, true},
      {"recorded but gone from disk", {kInPlace, kMissing}, {kMissing}, false, false},
      {"on disk but never recorded", {kNotRecorded, kInPlace}, {kNotRecorded}, false, false},
      {"a folder in a file's place", {kFolder, kInPlace}, {kMissing}, false, false},
      {"a failed group counts for nothing", {kInPlace, kInPlace}, {kMissing}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the whole tree, as a row may have left a directory where the next one needs a file.
    std::filesystem::remove_all(dir_.File("main/extvex"));
    std::filesystem::create_directories(dir_.File("main/extvex/3"));
    ScenarioEntry described{ScenarioConfig("core", dir_.wpath(), L""), 3, false,
                            {"3/pack_core_9.1.pc.bin", "3/manifest_core_9.1.pc.txt"}, {"3/dev_pack_core_9.1.pc.bin"}};
    ProcessingContext context;
    FillContext(context, {described});
    DynamicRuntimeEntry& entry = context.entries[0];
    entry.standardGroup.failed = c.standardFailed;
    PersistentData history;
    const std::wstring path = GetVersionFilePath(entry);
    // The old content holds no version number, so finding version 3 later proves a rewrite. File
    // and record both exist beforehand, so the other rows must remove both.
    WriteFileBytes(ToUtf8(path), "old");
    history.Add(path);
    auto place = [&](const std::string& name, File state) {
      const std::wstring file = GetDestinationPath(entry, name);
      if (state == kInPlace || state == kNotRecorded) WriteFileBytes(ToUtf8(file), "bytes");
      if (state == kFolder) std::filesystem::create_directories(ToUtf8(file));
      if (state != kNotRecorded) history.Add(file);
    };
    // States are matched to files by position, so each list must follow the order of the names
    // given above. In the second row the manifest is missing, which rules out the standard group,
    // and the dev group's single file carries the decision.
    for (size_t i = 0; i < c.standard.size(); ++i) place(entry.standardGroup.files[i], c.standard[i]);
    place(entry.devGroup.files[0], c.dev[0]);

    UpdateVersionFiles(context, history);
    if (c.written) {
      EXPECT_NE(ReadFileBytes(ToUtf8(path)).find("\"version\": 3"), std::string::npos) << ReadFileBytes(ToUtf8(path));
    } else {
      EXPECT_FALSE(FileExists(ToUtf8(path)));
    }
    EXPECT_EQ(history.Contains(path), c.written);
  }
}

}  // namespace
