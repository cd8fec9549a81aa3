// The post-link step fills this test program's own section the same way as
// the downloader's, so the reader is checked on a really filled image.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "buildinfo/build_info.h"
#include "platform/image_section.h"
#include "support/process.h"

namespace {

const std::string kProgram = std::string(VEX_BIN_DIR) + "/vexdownloader";

std::string Shell(const std::string& command) {
  ProcessResult r = RunProcess({"/bin/sh", "-c", command}, VEX_SOURCE_DIR);
  EXPECT_TRUE(r.started);
  EXPECT_EQ(r.exitCode, 0) << command << "\n" << r.output;
  std::string out = r.output;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

TEST(BuildInfoSection, ProgramSectionHasHeaderAndPairs) {
  std::string dump = Shell("readelf -x buildinf '" + kProgram + "'");
  // readelf prints 16 bytes per line as four groups of 8 hex digits.
  EXPECT_NE(dump.find(" 0f002120 00080000 6275696c 6465721f "), std::string::npos)
      << "header and the start of \"builder\\x1F\" expected:\n"
      << dump;
  std::optional<std::vector<uint8_t>> bytes = platform::ReadImageSection(kProgram, "buildinf");
  ASSERT_TRUE(bytes.has_value());
  ASSERT_EQ(bytes->size(), kBuildInfoSectionSize);
  std::string area(bytes->begin() + kBuildInfoHeaderSize, bytes->end());
  std::string pairs = area.substr(0, area.find('\0'));
  size_t previous = 0;
  for (const char* key : {"builder\x1F", "changelist\x1F", "lantern_build_id\x1F", "p4branch\x1F", "p4depot\x1F",
                          "timestamp\x1F"}) {
    size_t at = pairs.find(key);
    ASSERT_NE(at, std::string::npos) << key;
    EXPECT_GE(at, previous) << key << " out of order";
    previous = at;
  }
  EXPECT_EQ(pairs.back(), '\x1E');
}

TEST(BuildInfoSection, RunningProgramReadsItsOwnPairs) {
  std::string count = Shell("git rev-list --count HEAD 2>/dev/null || echo 0");
  std::string branch = Shell("git rev-parse --abbrev-ref HEAD 2>/dev/null || true");
  // Commits made after the build raise the count, never lower it.
  int commits = std::atoi(count.c_str());
  EXPECT_LE(BuildInfo_GetChangelist(), commits);
  if (commits > 0) {
    EXPECT_GT(BuildInfo_GetChangelist(), 0);
  }
  EXPECT_EQ(std::string(BuildInfo_GetBranch()), branch.substr(0, 127));
  char builder[64];
  ASSERT_TRUE(BuildInfo_Lookup("builder", builder, sizeof builder));
  EXPECT_EQ(std::string(builder), Shell("hostname").substr(0, 63));
  EXPECT_GT(BuildInfo_Get().timestamp, 0);

  // The in-memory record equals what the file holds.
  std::optional<std::vector<uint8_t>> own = platform::ReadOwnImageSection("buildinf");
  ASSERT_TRUE(own.has_value());
  BuildInfo fromFile;
  BuildInfo_ParseSection(own->data(), &fromFile);
  EXPECT_EQ(fromFile.changelist, BuildInfo_GetChangelist());
  EXPECT_STREQ(fromFile.depot, BuildInfo_GetDepot());
  EXPECT_EQ(fromFile.timestamp, BuildInfo_Get().timestamp);
}

}  // namespace
