/*
 * Checks how variables from a GVS answer become an entry's version, sampling percentage and build
 * check, and how download file names follow from those. The table tests build a fresh Entries for
 * a row, run one function over its entries, then compare the entry's fields and the exact log
 * lines held by a GvsLogCapture. The functions are tested apart from one another, so the file name
 * test sets version and buildVersionMismatch by hand. Log lines are compared as whole lists, which
 * makes their order and number part of what is checked.
 */
#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "config/entry_resolution.h"
#include "support/gvs_log_capture.h"

namespace {

// Expected log lines and file names below spell these values out, for instance 'core', '9.1' and
// 'pc' in 123/manifest_core_9.1.pc.txt, so a change here has to be carried into the tables. No
// build version variable is set; tests that need one add it.
DownloadSubConfig MakeConfig() {
  DownloadSubConfig c;
  c.project = "core";
  c.basefilename = "core";
  c.engineVersion = "9.1";
  c.vexRestrict = "pc";
  c.versionVariable = "vex_version";
  c.killswitchVariable = "vex_kill";
  c.telemetrySamplingVariable = "vex_sampling";
  return c;
}

// Configs live in a deque so that entries keep valid references.
struct Entries {
  // push_back on a deque leaves references to existing elements valid, while a growing vector
  // would move its elements and leave earlier entries dangling.
  std::deque<DownloadSubConfig> configs;
  std::vector<DynamicRuntimeEntry> entries;

  // The returned reference points into a vector, so another Add may invalidate it; go through
  // entries[i] once more than one entry exists. Passing nullopt means the entry got no answer,
  // whereas an empty vector is an answer that holds no variables.
  DynamicRuntimeEntry& Add(const DownloadSubConfig& config, std::optional<std::vector<GameVariable>> variables) {
    configs.push_back(config);
    // Built from the stored copy rather than the parameter, which is often a temporary that ends
    // with the caller's statement.
    entries.emplace_back(configs.back());
    entries.back().gvsVariables = std::move(variables);
    return entries.back();
  }
};

// Follows the parser's own message whenever a version that was sent can't be parsed. A variable
// that was not sent gets a single warning instead, without this line.
const char kProcessFailed[] = "ERROR GVS: Failed to process version variable 'vex_version' for config 'core'";

}  // namespace

// Names must match in full and in case: 'ke' and 'key ' find nothing, and 'Key' is a different
// variable from 'key'. Of duplicates the first wins, so 'key' gives 'b' and not 'c'. An empty
// value counts as found and differs from nullopt.
TEST(FindGvsVariable, FirstExactMatch) {
  std::vector<GameVariable> vars = {{"Key", "a"}, {"key", "b"}, {"key", "c"}, {"empty", ""}};
  EXPECT_EQ(FindGvsVariable(vars, "key"), "b");
  EXPECT_EQ(FindGvsVariable(vars, "Key"), "a");
  EXPECT_EQ(FindGvsVariable(vars, "ke"), std::nullopt);
  EXPECT_EQ(FindGvsVariable(vars, "key "), std::nullopt);
  EXPECT_EQ(FindGvsVariable(vars, "empty"), "");
}

// A version is a decimal int32 with an optional minus sign; a plus sign or leading blank is an
// invalid format. Text left over after the digits is an error, but range is judged first: '12a'
// has non-numeric characters, while '99999999999x' is reported as out of range.
TEST(ResolveVersionVariables, VersionTable) {
  struct Row {
    std::optional<std::string> value;  // absent: variable not sent
    // Empty both for a variable that was not sent and for one that can't be parsed; the log lines
    // tell the two apart.
    std::optional<int32_t> version;
    std::vector<std::string> lines;
  } rows[] = {
      {"123", 123, {}},
      {"-5", -5, {}},
      {"0", 0, {}},
      {"2147483647", 2147483647, {}},
      {"-2147483648", INT32_MIN, {}},
      {"007", 7, {}},
      {"12a", std::nullopt,
       {"ERROR GVS: Failed to parse version string '12a': contains non-numeric characters", kProcessFailed}},
      {"", std::nullopt, {"ERROR GVS: Failed to parse version string '': invalid format", kProcessFailed}},
      {"-", std::nullopt, {"ERROR GVS: Failed to parse version string '-': invalid format", kProcessFailed}},
      {"+5", std::nullopt, {"ERROR GVS: Failed to parse version string '+5': invalid format", kProcessFailed}},
      {" 5", std::nullopt, {"ERROR GVS: Failed to parse version string ' 5': invalid format", kProcessFailed}},
      {"5 ", std::nullopt,
       {"ERROR GVS: Failed to parse version string '5 ': contains non-numeric characters", kProcessFailed}},
      {"99999999999", std::nullopt,
       {"ERROR GVS: Failed to parse version string '99999999999': out of range", kProcessFailed}},
      {"2147483648", std::nullopt,
       {"ERROR GVS: Failed to parse version string '2147483648': out of range", kProcessFailed}},
      {"-2147483649", std::nullopt,
       {"ERROR GVS: Failed to parse version string '-2147483649': out of range", kProcessFailed}},
      {"99999999999x", std::nullopt,
       {"ERROR GVS: Failed to parse version string '99999999999x': out of range", kProcessFailed}},
      {std::nullopt, std::nullopt,
       {"WARNING GVS: Version variable 'vex_version' not found in GVS response for config 'core'"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value.value_or("<absent>"));
    Entries e;
    // An unrelated variable is present in every row, so the absent case is an answer that lacks
    // the version, not a missing answer.
    std::vector<GameVariable> vars = {{"other", "1"}};
    if (row.value) vars.push_back({"vex_version", *row.value});
    e.Add(MakeConfig(), vars);
    GvsLogCapture log;
    ResolveVersionVariables(e.entries);
    EXPECT_EQ(e.entries[0].version, row.version);
    EXPECT_EQ(log.Lines(), row.lines);
    // A bad or absent version leaves the group unfailed; that flag is set by the killswitch,
    // tested next.
    EXPECT_FALSE(e.entries[0].standardGroup.failed);
  }
}

// Any non-empty killswitch value switches the entry off, even '0', because the text is not
// interpreted. An empty or absent value does nothing.
TEST(ResolveVersionVariables, KillswitchTable) {
  struct Row {
    const char* name;
    std::optional<std::string> killValue;
    // An empty name means no killswitch is configured, so the 'vex_kill' that is sent in that row
    // must be ignored.
    std::string killswitchVariable;
    bool switchedOff;
  } rows[] = {
      {"value 0 switches off", "0", "vex_kill", true},
      {"any value switches off", "yes", "vex_kill", true},
      {"empty value has no effect", "", "vex_kill", false},
      {"absent has no effect", std::nullopt, "vex_kill", false},
      {"no killswitch configured", "1", "", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    DownloadSubConfig config = MakeConfig();
    config.killswitchVariable = row.killswitchVariable;
    // Both values are invalid on purpose: reading either one would log a message. A silent log
    // therefore proves the entry was left before its version and sampling were read, which the
    // version alone can't show since '12a' gives nullopt either way.
    std::vector<GameVariable> vars = {{"vex_version", "12a"}, {"vex_sampling", "500"}};
    if (row.killValue) vars.push_back({"vex_kill", *row.killValue});
    Entries e;
    e.Add(config, vars);
    GvsLogCapture log;
    ResolveVersionVariables(e.entries);
    EXPECT_EQ(e.entries[0].standardGroup.failed, row.switchedOff);
    EXPECT_EQ(e.entries[0].devGroup.failed, row.switchedOff);
    // A switched-off entry reads neither version nor sampling: no message.
    EXPECT_EQ(log.Lines().empty(), row.switchedOff);
    EXPECT_EQ(e.entries[0].version, std::nullopt);
  }
}

// Whole numbers from 0 to 100 are taken as they are. Anything else that was sent falls back to 100
// with a warning, and a variable that was not sent gives 100 silently.
TEST(ResolveVersionVariables, SamplingTable) {
  auto warning = [](const std::string& value) {
    return "WARNING GVS: Failed to parse mote sampling variable 'vex_sampling' value '" + value +
           "' for config 'core', defaulting to 100%";
  };
  struct Row {
    std::optional<std::string> value;
    uint32_t percent;
    std::vector<std::string> lines;
  } rows[] = {
      {"100", 100, {}},
      {"0", 0, {}},
      {"37", 37, {}},
      {"101", 100, {warning("101")}},
      {"-1", 100, {warning("-1")}},
      {"50%", 100, {warning("50%")}},
      {"", 100, {warning("")}},
      {std::nullopt, 100, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value.value_or("<absent>"));
    std::vector<GameVariable> vars;
    if (row.value) vars.push_back({"vex_sampling", *row.value});
    // Sampling is read whatever happened to the version.
    Entries e;
    e.Add(MakeConfig(), vars);
    GvsLogCapture log;
    ResolveVersionVariables(e.entries);
    EXPECT_EQ(e.entries[0].samplingPercent, row.percent);
    // The version variable is never sent here, so its warning opens the list in each row; the
    // sampling warning comes after it because the version is handled first. '101' thus expects two
    // lines and '37' one.
    std::vector<std::string> expected = {
        "WARNING GVS: Version variable 'vex_version' not found in GVS response for config 'core'"};
    expected.insert(expected.end(), row.lines.begin(), row.lines.end());
    EXPECT_EQ(log.Lines(), expected);
  }
}

// Without an answer an entry keeps its defaults, no version and 100 percent, and is not even
// warned about a missing version variable. The second entry shows that the loop carries on past
// it.
TEST(ResolveVersionVariables, EntryWithoutAnswerIsUntouched) {
  Entries e;
  e.Add(MakeConfig(), std::nullopt);
  e.Add(MakeConfig(), std::vector<GameVariable>{{"vex_version", "4"}, {"vex_sampling", "10"}});
  GvsLogCapture log;
  ResolveVersionVariables(e.entries);
  EXPECT_EQ(e.entries[0].version, std::nullopt);
  EXPECT_EQ(e.entries[0].samplingPercent, 100u);
  EXPECT_EQ(e.entries[1].version, 4);
  EXPECT_EQ(e.entries[1].samplingPercent, 10u);
  EXPECT_TRUE(log.Lines().empty());
}

// The expected text comes from replacing <hlr_version> by the engine version and then
// <vex_restrict> by the restriction, with dots in the inserted text turned into underscores:
// '1.2.3' and 'a.b' give '1_2_3-a_b'. The order shows when the engine version itself contains
// <vex_restrict>, which the second pass still replaces. Inserted restriction text is not scanned
// again, so a restriction naming its own placeholder ends after one replacement.
TEST(CheckBuildVersions, PlaceholderTable) {
  struct Row {
    const char* name;
    std::string format;
    std::string engineVersion;
    std::string vexRestrict;
    // Absent and empty values both count as nothing to compare, so neither is a mismatch.
    // Otherwise the whole text must agree apart from case: '1_2_' does not match '1_2'.
    std::optional<std::string> value;
    std::string expected;  // X as it appears in the warning
    bool mismatch;
  } rows[] = {
      {"both placeholders, case ignored", "<hlr_version>-<vex_restrict>", "1.2.3", "a.b", "1_2_3-A_B", "", false},
      {"exact", "<hlr_version>-<vex_restrict>", "1.2.3", "a.b", "1_2_3-a_b", "", false},
      {"differs", "<hlr_version>-<vex_restrict>", "1.2.3", "a.b", "1_2_4-a_b", "1_2_3-a_b", true},
      {"repeated placeholder", "<hlr_version>/<hlr_version>", "1.0", "pc", "1_0/1_0", "", false},
      {"second pass sees the first pass's text", "<hlr_version>", "<vex_restrict>", "pc", "PC", "", false},
      {"restrict inserted not rescanned", "<vex_restrict>x", "9", "<vex_restrict>", "<vex_restrict>x", "", false},
      {"no placeholder", "fixed", "1.2", "pc", "FIXED", "", false},
      {"longer value", "<hlr_version>", "1.2", "pc", "1_2_", "1_2", true},
      {"variable not sent", "<hlr_version>", "1.2", "pc", std::nullopt, "", false},
      {"empty value", "<hlr_version>", "1.2", "pc", "", "", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    DownloadSubConfig config = MakeConfig();
    config.buildVersionVariable = "vex_build";
    config.buildVersionFormat = row.format;
    config.engineVersion = row.engineVersion;
    config.vexRestrict = row.vexRestrict;
    std::vector<GameVariable> vars;
    if (row.value) vars.push_back({"vex_build", *row.value});
    Entries e;
    e.Add(config, vars);
    GvsLogCapture log;
    CheckBuildVersions(e.entries);
    EXPECT_EQ(e.entries[0].buildVersionMismatch, row.mismatch);
    std::vector<std::string> lines;
    // The rows that expect a mismatch all have a value, so the dereference below has something to
    // read.
    if (row.mismatch) {
      lines.push_back("WARNING GVS: Build version mismatch for config 'core': GVS variable 'vex_build' value '" +
                      *row.value + "' does not match expected '" + row.expected + "', skipping downloads");
    }
    EXPECT_EQ(log.Lines(), lines);
  }
}

TEST(CheckBuildVersions, SkippedWithoutVariableNameOrAnswer) {
  DownloadSubConfig noName = MakeConfig();
  noName.buildVersionFormat = "x";
  DownloadSubConfig named = MakeConfig();
  named.buildVersionVariable = "vex_build";
  named.buildVersionFormat = "x";
  Entries e;
  // The variable with an empty name would be found if the unset name were looked up, and its value
  // 'y' differs from the format 'x'. No mismatch therefore shows that the lookup was skipped.
  e.Add(noName, std::vector<GameVariable>{{"", "y"}, {"vex_build", "y"}});
  e.Add(named, std::nullopt);
  CheckBuildVersions(e.entries);
  EXPECT_FALSE(e.entries[0].buildVersionMismatch);
  EXPECT_FALSE(e.entries[1].buildVersionMismatch);
}

// Both groups get a manifest and a pack under a folder named after the version, the dev names with
// a 'dev_' prefix. An empty restriction drops its dot as well, giving 1/pack_core_9.1.bin. A
// missing version or a build mismatch gives empty lists without a message, while a missing base
// name also logs a warning.
TEST(GenerateDownloadFilenames, NamesTable) {
  using Files = std::vector<std::string>;
  struct Row {
    const char* name;
    std::optional<int32_t> version;
    bool mismatch;
    std::string basefilename;
    std::string vexRestrict;
    Files standard;
    Files dev;
    std::vector<std::string> lines;
  } rows[] = {
      {"version 123", 123, false, "core", "pc",
       {"123/manifest_core_9.1.pc.txt", "123/pack_core_9.1.pc.bin"},
       {"123/dev_manifest_core_9.1.pc.txt", "123/dev_pack_core_9.1.pc.bin"}, {}},
      {"negative version", -5, false, "core", "pc",
       {"-5/manifest_core_9.1.pc.txt", "-5/pack_core_9.1.pc.bin"},
       {"-5/dev_manifest_core_9.1.pc.txt", "-5/dev_pack_core_9.1.pc.bin"}, {}},
      {"no restriction", 1, false, "core", "", {"1/manifest_core_9.1.txt", "1/pack_core_9.1.bin"},
       {"1/dev_manifest_core_9.1.txt", "1/dev_pack_core_9.1.bin"}, {}},
      {"no version", std::nullopt, false, "core", "pc", {}, {}, {}},
      {"build mismatch", 3, true, "core", "pc", {}, {}, {}},
      {"missing base name", 3, false, "", "pc", {}, {},
       {"WARNING GVS: Missing required fields for filename generation in config 'core'"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    DownloadSubConfig config = MakeConfig();
    config.basefilename = row.basefilename;
    config.vexRestrict = row.vexRestrict;
    Entries e;
    DynamicRuntimeEntry& entry = e.Add(config, std::nullopt);
    entry.version = row.version;
    entry.buildVersionMismatch = row.mismatch;
    // Old names are planted so that rows with names show the lists being replaced rather than
    // extended, and rows without names show them being cleared.
    entry.standardGroup.files = {"stale"};
    entry.devGroup.files = {"stale"};
    GvsLogCapture log;
    GenerateDownloadFilenames(e.entries);
    GenerateDownloadFilenames(e.entries);  // running twice gives the same lists
    EXPECT_EQ(e.entries[0].standardGroup.files, row.standard);
    EXPECT_EQ(e.entries[0].devGroup.files, row.dev);
    std::vector<std::string> lines = row.lines;
    // The lists come out the same on the second run, but the warning is logged again, so its line
    // is expected twice.
    if (!lines.empty()) lines.push_back(lines[0]);
    EXPECT_EQ(log.Lines(), lines);
  }
}
