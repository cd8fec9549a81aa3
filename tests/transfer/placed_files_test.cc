// The shapes of the files the program places, which alone the clean-up
// steps may delete.
#include "transfer/placed_files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/download_records.h"
#include "support/download_scenario.h"

namespace {

using namespace std::string_literals;

// Checks the path rules that decide which files count as placed by the program, using the text of
// the paths alone; no file is created. The first test feeds each path to three functions that must
// agree: whether it has a placed shape, whether it is a version file, and which download folder it
// belongs to. The second asks whether a path is a downloaded file of one given entry.
struct ShapeCase {
  // A std::wstring rather than a pointer, so the paths with a NUL inside keep their full length.
  std::wstring path;
  bool placed;
  // Set only on rows that are also placed: version files are one kind of placed file.
  bool versionFile;
  // The part up to and including "main/extvex", without a trailing slash; empty for any path that
  // is not placed.
  const wchar_t* folder;  // DownloadDirectoryOf
};

TEST(PlacedFiles, ShapesOfRecordedPaths) {
  const std::vector<ShapeCase> cases = {
      {L"/g/main/extvex/123/manifest_core_9.1.pc.txt", true, false, L"/g/main/extvex"},
      {L"/g/main/extvex/123/pack_core_9.1.pc.bin", true, false, L"/g/main/extvex"},
      {L"/g/main/extvex/123/dev_manifest_core_9.1.pc.txt", true, false, L"/g/main/extvex"},
      {L"/g/main/extvex/-5/dev_pack_core_9.1.bin", true, false, L"/g/main/extvex"},
      {L"main/extvex/0/pack_a_b_c.bin", true, false, L"main/extvex"},
      {L"/g/main/extvex/version_core_9.1.pc.json", true, true, L"/g/main/extvex"},
      {L"main/extvex/version_x.json", true, true, L"main/extvex"},
      {L"/main/extvex/7/pack_a_1.bin", true, false, L"/main/extvex"},
      // A download kept for the next run, and its sidecar.
      {L"/g/main/extvex/123/pack_core_9.1.pc.bin.part", true, false, L"/g/main/extvex"},
      {L"/g/main/extvex/123/dev_manifest_core_9.1.txt.part.json", true, false, L"/g/main/extvex"},
      {L"/g/main/extvex/123/pack_core_9.1.pc.bin.part.bak", false, false, L""},
      {L"/g/main/extvex/version_core_9.1.pc.json.part", false, false, L""},
      {L"/g/main/extvex/123/.part", false, false, L""},
      // Not of the program's making.
      {L"/home/user/notes.txt", false, false, L""},
      {L"", false, false, L""},
      {L"/g/main/extvex", false, false, L""},
      {L"/g/main/extvex/version_.json", false, false, L""},
      {L"/g/main/extvex/version_core.json.bak", false, false, L""},
      {L"/g/main/extvex/123/version_core.json", false, false, L""},
      {L"/g/main/extvex/12a/pack_core_9.1.bin", false, false, L""},
      {L"/g/main/extvex/-/pack_core_9.1.bin", false, false, L""},
      {L"/g/main/extvex//pack_core_9.1.bin", false, false, L""},
      {L"/g/main/extvex/123/pack_core_9.1.txt", false, false, L""},
      {L"/g/main/extvex/123/manifest_core_9.1.bin", false, false, L""},
      {L"/g/main/extvex/123/pack_core.bin", false, false, L""},
      {L"/g/main/extvex/123/pack__9.1.bin", false, false, L""},
      {L"/g/main/extvex/123/pack_core_.bin", false, false, L""},
      {L"/g/main/extvex/123/dev_dev_pack_a_1.bin", false, false, L""},
      {L"/g/main/extvex/123/test_pack_a_1.bin", false, false, L""},
      {L"/g/main/extvex/123/../pack_a_1.bin", false, false, L""},
      {L"/g/main/extvex/123/sub/pack_a_1.bin", false, false, L""},
      {L"/g/Main/extvex/123/pack_a_1.bin", false, false, L""},
      {L"/g/xmain/extvex/123/pack_a_1.bin", false, false, L""},
      {L"/g/main/extvex2/123/pack_a_1.bin", false, false, L""},
      {L"\\g\\main\\extvex\\123\\pack_a_1.bin", false, false, L""},
      // The system would see only the part before the NUL.
      {L"/home/user/notes.txt\0/main/extvex/1/pack_a_1.bin"s, false, false, L""},
      {L"/home/user/notes.txt\0/main/extvex/version_a.json"s, false, false, L""},
  };
  for (const ShapeCase& c : cases) {
    SCOPED_TRACE(std::wstring(L"path ") + c.path);
    EXPECT_EQ(IsPlacedFilePath(c.path), c.placed);
    EXPECT_EQ(IsVersionFilePath(c.path), c.versionFile);
    EXPECT_EQ(DownloadDirectoryOf(c.path), c.folder);
  }
}

// Here owned is narrower than placed: the path must also match the entry's project folder, name
// and version.
struct OwnerCase {
  const wchar_t* path;
  bool owned;
};

TEST(PlacedFiles, DownloadedFilesOfAnEntryForAnyVersion) {
  // The project folder is given with a backslash, yet the paths below match with "/games/g/x", so
  // separators are evened out first.
  DownloadSubConfig config = ScenarioConfig("core", L"/games/g\\x", L"");
  DynamicRuntimeEntry entry(config);
  // The number folder may be any whole number, 123 or -4 alike, but "9.2.pc" or a missing ".pc"
  // belongs to another download. The entry's own version file is not a downloaded file, so it
  // gives false.
  const std::vector<OwnerCase> cases = {
      {L"/games/g/x/main/extvex/123/manifest_core_9.1.pc.txt", true},
      {L"/games/g/x/main/extvex/-4/pack_core_9.1.pc.bin", true},
      {L"/games/g/x/main/extvex/1/dev_manifest_core_9.1.pc.txt", true},
      {L"/games/g/x/main/extvex/1/dev_pack_core_9.1.pc.bin", true},
      {L"/games/g/x/main/extvex/version_core_9.1.pc.json", false},
      {L"/games/g/x/main/extvex/1/pack_hud_9.1.pc.bin", false},
      {L"/games/g/x/main/extvex/1/pack_core_9.2.pc.bin", false},
      {L"/games/g/x/main/extvex/1/pack_core_9.1.bin", false},
      {L"/games/g/x/main/extvex/1/pack_core_9.1.pc.txt", false},
      {L"/games/g/y/main/extvex/1/pack_core_9.1.pc.bin", false},
      {L"/games/g/x/main/extvex/v1/pack_core_9.1.pc.bin", false},
      {L"/games/g/x/main/extvex/pack_core_9.1.pc.bin", false},
  };
  for (const OwnerCase& c : cases) {
    SCOPED_TRACE(std::wstring(L"path ") + c.path);
    EXPECT_EQ(IsDownloadedFileOf(c.path, entry), c.owned);
  }

  // An empty project directory puts the files below the working directory.
  DownloadSubConfig local = ScenarioConfig("core", L"", L"");
  DynamicRuntimeEntry here(local);
  EXPECT_TRUE(IsDownloadedFileOf(L"main/extvex/3/pack_core_9.1.pc.bin", here));
  // With an empty project folder the expected path is relative, so a leading slash means a
  // different place, the root of the file system.
  EXPECT_FALSE(IsDownloadedFileOf(L"/main/extvex/3/pack_core_9.1.pc.bin", here));
}

}  // namespace
