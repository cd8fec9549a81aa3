/*
 * Runs the section parser and the single-key lookup on section images built in memory, so no
 * filled program file is needed. Section and Pair build the bytes, and a table of cases feeds them
 * to BuildInfo_ParseSection and compares the resulting fields. The lookup tests call
 * BuildInfo_LookupIn on the same kind of image and look at the caller's buffer: how it is cut,
 * zero-filled and reported. Both functions receive only a pointer, so an image must have the full
 * section size.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "buildinfo/build_info.h"

namespace {

// A section image: the header, then "key\x1Fvalue\x1E" pairs, zero-filled.
std::vector<uint8_t> Section(const std::string& pairs, uint8_t suppress = 0) {
  // The whole section is zeroed first, so the byte after the last pair ends the pair area.
  std::vector<uint8_t> s(kBuildInfoSectionSize, 0);
  const uint8_t header[8] = {0x0F, 0x00, 0x21, 0x20, 0x00, 0x08, 0x00, suppress};
  std::memcpy(s.data(), header, sizeof header);
  // The pairs must fit behind the header, as the copy has no bounds check.
  std::memcpy(s.data() + kBuildInfoHeaderSize, pairs.data(), pairs.size());
  return s;
}

// Pair("tu", "3") gives five bytes: 't', 'u', 0x1F, '3', 0x1E.
std::string Pair(const std::string& key, const std::string& value) { return key + "\x1F" + value + "\x1E"; }

const std::string kFullPairs = Pair("builder", "host-7") + Pair("changelist", "1234") +
                               Pair("lantern_build_id", "55") + Pair("p4branch", "main") +
                               Pair("p4depot", "patchdl") + Pair("timestamp", "1700000000");

// One section image and the values that its fields must have after parsing. The name becomes part
// of the test's name, so it must be unique and hold only letters, digits or underscores.
struct ParseCase {
  const char* name;
  std::vector<uint8_t> section;
  int32_t changelist;
  int32_t buildId;
  const char* builder;
  std::string branch;
  const char* depot;
  int64_t timestamp;
  bool isLanternExe;
  int32_t tu;
};

// Some results are easy to misjudge. is_lantern_exe is false when the key is absent or its value
// is exactly "0"; "00" and an empty value both give true. Numbers are read up to the first
// character that does not fit, so "12abc" gives 12 and "abc" gives 0. A pair counts only once its
// 0x1E is there. In that case the literal is split in two because "\x1F99" would be read as one
// long hex escape.
std::vector<ParseCase> ParseCases() {
  return {
      {"AllZero", Section(""), 0, 0, "", "", "", 0, false, 0},
      {"Full", Section(kFullPairs), 1234, 55, "host-7", "main", "patchdl", 1700000000, false, 0},
      {"SuppressedByte7", Section(kFullPairs, 1), 0, 0, "", "", "", 0, false, 0},
      {"KeyCaseIgnored", Section(Pair("CHANGELIST", "42")), 42, 0, "", "", "", 0, false, 0},
      {"PrefixKeyDoesNotMatch", Section(Pair("tuning", "9")), 0, 0, "", "", "", 0, false, 0},
      {"ShortKeyMatchesAfterLonger", Section(Pair("tuning", "9") + Pair("tu", "3")), 0, 0, "", "", "", 0, false, 3},
      {"LongBranchCut", Section(Pair("p4branch", std::string(200, 'b'))), 0, 0, "", std::string(127, 'b'), "", 0,
       false, 0},
      {"EmptyValue", Section(Pair("p4depot", "") + Pair("changelist", "7")), 7, 0, "", "", "", 0, false, 0},
      {"TrailingLetters", Section(Pair("changelist", "12abc")), 12, 0, "", "", "", 0, false, 0},
      {"NoDigits", Section(Pair("changelist", "abc")), 0, 0, "", "", "", 0, false, 0},
      {"SpaceAndSign", Section(Pair("changelist", "  -8")), -8, 0, "", "", "", 0, false, 0},
      {"LanternZero", Section(Pair("is_lantern_exe", "0")), 0, 0, "", "", "", 0, false, 0},
      {"LanternOne", Section(Pair("is_lantern_exe", "1")), 0, 0, "", "", "", 0, true, 0},
      {"LanternDoubleZero", Section(Pair("is_lantern_exe", "00")), 0, 0, "", "", "", 0, true, 0},
      {"LanternEmpty", Section(Pair("is_lantern_exe", "")), 0, 0, "", "", "", 0, true, 0},
      {"PairWithoutUnitSeparatorSkipped", Section(std::string("junk\x1E") + Pair("changelist", "5")), 5, 0, "", "",
       "", 0, false, 0},
      {"UnterminatedPairIgnored", Section("changelist\x1F" "99"), 0, 0, "", "", "", 0, false, 0},
      {"TimestampSignExtended", Section(Pair("timestamp", "-1")), 0, 0, "", "", "", -1, false, 0},
  };
}

// GoogleTest finds this by argument lookup and prints the name in place of the struct's raw bytes.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class BuildInfoParse : public testing::TestWithParam<ParseCase> {};

TEST_P(BuildInfoParse, FieldsFollowThePairArea) {
  const ParseCase& c = GetParam();
  BuildInfo info;
  BuildInfo_ParseSection(c.section.data(), &info);
  // The flag tells that parsing has run, not that anything was found: it is also set for the
  // all-zero and the suppressed section.
  EXPECT_TRUE(info.parsed);
  EXPECT_EQ(info.changelist, c.changelist);
  EXPECT_EQ(info.lantern_build_id, c.buildId);
  EXPECT_STREQ(info.builder, c.builder);
  EXPECT_EQ(std::string(info.branch), c.branch);
  EXPECT_STREQ(info.depot, c.depot);
  EXPECT_EQ(info.timestamp, c.timestamp);
  EXPECT_EQ(info.is_lantern_exe, c.isLanternExe);
  EXPECT_EQ(info.tu, c.tu);
}

INSTANTIATE_TEST_SUITE_P(Areas, BuildInfoParse, testing::ValuesIn(ParseCases()),
                         [](const testing::TestParamInfo<ParseCase>& i) { return std::string(i.param.name); });

TEST(BuildInfoLookup, EmptyValueIsFoundAndZeroFillsTheBuffer) {
  std::vector<uint8_t> s = Section(Pair("p4depot", ""));
  char buffer[8];
  // The buffer is filled with 'x' so that any byte the lookup leaves untouched shows up below.
  std::memset(buffer, 'x', sizeof buffer);
  ASSERT_TRUE(BuildInfo_LookupIn(s.data(), "p4depot", buffer, sizeof buffer));
  // Comparing with an explicit length checks all eight bytes; a plain C string comparison would
  // stop at the first zero.
  EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(8, '\0'));
}

TEST(BuildInfoLookup, ValueCutToCapacityMinusOne) {
  std::vector<uint8_t> s = Section(Pair("builder", "abcdefgh"));
  char buffer[5];
  // Five bytes hold four characters and the final zero, and a cut value still counts as found. The
  // upper-case key shows that the lookup ignores case too.
  ASSERT_TRUE(BuildInfo_LookupIn(s.data(), "BUILDER", buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "abcd");
}

TEST(BuildInfoLookup, AbsentAndSuppressedKeysReportFalse) {
  char buffer[16];
  std::vector<uint8_t> plain = Section(kFullPairs);
  EXPECT_FALSE(BuildInfo_LookupIn(plain.data(), "vex_restrict", buffer, sizeof buffer));
  // "p4" is only the beginning of "p4branch" and "p4depot", and a key has to match in full.
  EXPECT_FALSE(BuildInfo_LookupIn(plain.data(), "p4", buffer, sizeof buffer));
  // Together with the value 1 in the table above, 0xFF shows that the byte is not compared with
  // one fixed value.
  std::vector<uint8_t> suppressed = Section(kFullPairs, 0xFF);
  EXPECT_FALSE(BuildInfo_LookupIn(suppressed.data(), "builder", buffer, sizeof buffer));
}

TEST(BuildInfoLookup, FullAreaWithoutZeroByteStaysInside) {
  // No terminating zero anywhere: the scan must stop at the area's end.
  std::vector<uint8_t> s = Section("");
  std::memset(s.data() + kBuildInfoHeaderSize, 'a', kBuildInfoAreaSize);
  char buffer[16];
  EXPECT_FALSE(BuildInfo_LookupIn(s.data(), "a", buffer, sizeof buffer));
}

TEST(BuildInfoParse, RestrictionCutTo31AndTimestampText) {
  // Of the 40 letters 31 remain.
  std::vector<uint8_t> s = Section(Pair("vex_restrict", std::string(40, 'r')) + Pair("timestamp", "0"));
  BuildInfo info;
  BuildInfo_ParseSection(s.data(), &info);
  EXPECT_EQ(std::string(info.vex_restrict), std::string(31, 'r'));
  // Local time of the epoch: only the shape is fixed by the time zone.
  ASSERT_EQ(std::strlen(info.timestamp_text), 19u);
  // A text such as "1970-01-01 00:00:00" has 19 characters with the dash at 4, the space at 10 and
  // the colon at 13. West of Greenwich the date is still in 1969, so the digits are not compared.
  EXPECT_EQ(info.timestamp_text[4], '-');
  EXPECT_EQ(info.timestamp_text[10], ' ');
  EXPECT_EQ(info.timestamp_text[13], ':');
}

}  // namespace
