// The "buildinf" section of the Windows programs, read from their PE files:
// the post-link step fills it there as in the ELF files of the Linux build.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <string>

#include "buildinfo/build_info.h"
#include "log/text.h"
#include "platform/image_section.h"
#include "platform/process.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Gives the path of a file that lies in the same folder as the running test program, so the
// programs named here must be placed next to it.
std::string Beside(const wchar_t* name) {
  return ToUtf8((fs::path(platform::ExecutablePath(32768)).parent_path() / name).wstring());
}

TEST(BuildInfoSectionWin, ProgramSectionHasHeaderAndPairsInOrder) {
  std::optional<std::vector<uint8_t>> bytes = platform::ReadImageSection(Beside(L"vexdownloader.exe"), "buildinf");
  ASSERT_TRUE(bytes.has_value());
  ASSERT_EQ(bytes->size(), kBuildInfoSectionSize);
  // The last of the eight bytes must be zero: any other value there makes the parser treat the
  // section as if it held no pairs.
  const uint8_t header[] = {0x0F, 0x00, 0x21, 0x20, 0x00, 0x08, 0x00, 0x00};
  EXPECT_TRUE(std::equal(std::begin(header), std::end(header), bytes->begin()));
  std::string area(bytes->begin() + kBuildInfoHeaderSize, bytes->end());
  // The pairs end at the first zero byte. Without one, find gives npos and substr keeps the whole
  // area.
  std::string pairs = area.substr(0, area.find('\0'));
  size_t previous = 0;
  for (const char* key : {"builder\x1F", "changelist\x1F", "lantern_build_id\x1F", "p4branch\x1F", "p4depot\x1F",
                          "timestamp\x1F"}) {
    size_t at = pairs.find(key);
    ASSERT_NE(at, std::string::npos) << key;
    // Equality has to pass because previous starts at 0 and the first key may itself stand at
    // offset 0.
    EXPECT_GE(at, previous) << key << " out of order";
    previous = at;
  }
  // Calling back() on an empty string is undefined, so the test has to stop here first.
  ASSERT_FALSE(pairs.empty());
  EXPECT_EQ(pairs.back(), '\x1E');
}

TEST(BuildInfoSectionWin, RunningProgramReadsWhatItsFileHolds) {
  std::optional<std::vector<uint8_t>> own = platform::ReadOwnImageSection("buildinf");
  ASSERT_TRUE(own.has_value());
  // BuildInfo_ParseSection takes a bare pointer and no length, so the size must be right before
  // the call.
  ASSERT_EQ(own->size(), kBuildInfoSectionSize);
  BuildInfo fromFile;
  BuildInfo_ParseSection(own->data(), &fromFile);
  EXPECT_EQ(fromFile.changelist, BuildInfo_GetChangelist());
  EXPECT_STREQ(fromFile.depot, BuildInfo_GetDepot());
  EXPECT_STREQ(fromFile.branch, BuildInfo_GetBranch());
  EXPECT_EQ(fromFile.timestamp, BuildInfo_Get().timestamp);
  // The comparisons above would also hold if both sides were empty. A positive timestamp shows
  // that the section was really filled.
  EXPECT_GT(fromFile.timestamp, 0);
}

TEST(BuildInfoSectionWin, WhatIsNotAPeSectionReadsAsNothing) {
  std::string self = ToUtf8(platform::ExecutablePath(32768));
  EXPECT_FALSE(platform::ReadImageSection(self, "nosuch"));
  // PE section names hold at most eight characters.
  EXPECT_FALSE(platform::ReadImageSection(self, "buildinfo"));
  EXPECT_FALSE(platform::ReadImageSection(Beside(L"no-such-program.exe"), "buildinf"));
  TempDir dir;
  // The file starts with the two PE signature letters but ends before any usable header, so the
  // reader must notice the short file and return nothing.
  WriteFileBytes(dir.File("text.exe"), "MZ but nothing else follows");
  EXPECT_FALSE(platform::ReadImageSection(dir.File("text.exe"), "buildinf"));
  // A section the file holds no bytes of reads as zeros of its size.
  std::optional<std::vector<uint8_t>> bss = platform::ReadImageSection(self, ".bss");
  ASSERT_TRUE(bss.has_value());
  EXPECT_FALSE(bss->empty());
  EXPECT_EQ(std::count(bss->begin(), bss->end(), 0), static_cast<long>(bss->size()));
}

}  // namespace
