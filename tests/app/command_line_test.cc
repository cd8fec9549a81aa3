#include "app/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/log_capture.h"

namespace {

// The defaults are spelled out here rather than taken from CommandLineOptions, so changing a
// default in the parser's struct makes the "Empty" case fail.
struct ExpectedOptions {
  bool skipPersistentData = false;
  std::wstring gvsGroupId;
  uint8_t firstParty = kFirstPartyNone;
  int32_t windowMode = kWindowModeTrayOnly;
  std::wstring workingDirectory;
  std::string configFile;
};

struct TextCase {
  // Becomes part of the test's name, so it must be unique within the table and use only letters,
  // digits and underscores, as GoogleTest requires.
  const char* name;
  const wchar_t* text;  // as typed, without the program name
  ExpectedOptions expected;
  // Compared as a whole: number, order and wording of the lines must all agree.
  std::vector<std::string> logLines;  // without the time prefix
};

// Uses EXPECT rather than ASSERT so that one run reports every field that differs.
void ExpectOptions(const CommandLineOptions& actual, const ExpectedOptions& expected) {
  EXPECT_EQ(actual.skipPersistentData, expected.skipPersistentData);
  EXPECT_EQ(actual.gvsGroupId, expected.gvsGroupId);
  EXPECT_EQ(actual.firstParty, expected.firstParty);
  EXPECT_EQ(actual.windowMode, expected.windowMode);
  EXPECT_EQ(actual.workingDirectory, expected.workingDirectory);
  EXPECT_EQ(actual.configFile, expected.configFile);
}

// The padding blanks inside the brackets are part of the compared text.
std::string CmdlineError(const std::string& message) { return "[  ERROR][    CMDLINE]: " + message; }

// Begins with the quote that closes the rejected value, so a case writes the message up to and
// including the value, such as "...value 'xbox", and appends this.
const std::string kUnknownFirstParty = "'. Valid values are: battlenet, steam, gdk_desktop, ubi";
const std::string kUnknownWindowMode = "'. Valid values are: hidden, visible, trayonly";

// The table pins how the walk treats odd input. A word without a dash where an option is expected
// passes without a message: "--workingdir C:\x" logs one error for the option and none for the
// path. A rejected value keeps the earlier setting, and a word after an option that takes a value
// is that value even when it starts with a dash.
std::vector<TextCase> TextCases() {
  ExpectedOptions defaults;
  // Applies a change to a fresh set of defaults and returns it, so no case can inherit a setting
  // from another.
  auto with = [](auto change) {
    ExpectedOptions o;
    change(o);
    return o;
  };
  return {
      {"Empty", L"", defaults, {}},
      {"OnlyBlanks", L"   \t ", defaults, {}},
      {"WindowModeCaseInsensitive", L"-WINDOWMODE Hidden", with([](auto& o) { o.windowMode = kWindowModeHidden; }),
       {}},
      {"WindowModeVisible", L"-windowmode VISIBLE", with([](auto& o) { o.windowMode = kWindowModeVisible; }), {}},
      {"WindowModeLastWins", L"-windowmode trayonly -windowmode visible",
       with([](auto& o) { o.windowMode = kWindowModeVisible; }),
       {}},
      {"WindowModeUnknownKeepsPrevious", L"-windowmode hidden -windowmode Fullscreen",
       with([](auto& o) { o.windowMode = kWindowModeHidden; }),
       {CmdlineError("Unknown window mode 'fullscreen" + kUnknownWindowMode)}},
      {"WindowModeMissingValue", L"-windowmode", defaults,
       {CmdlineError("Window mode argument requires a value (hidden, visible, trayonly)")}},
      {"DoubleDashIsUnknownAndValueSkipped", L"--workingdir C:\\x", defaults,
       {CmdlineError("Unknown command line arg '--workingdir'")}},
      {"SlashOptionIgnoredSilently", L"/workingdir C:\\x", defaults, {}},
      {"UnknownOptionKeepsCaseInMessage", L"-Bogus -skippersistentdata",
       with([](auto& o) { o.skipPersistentData = true; }),
       {CmdlineError("Unknown command line arg '-Bogus'")}},
      {"LoneWorkingDir", L"-workingdir", defaults, {CmdlineError("Working directory argument requires a value")}},
      {"LoneConfigFile", L"-skippersistentdata -configfile", with([](auto& o) { o.skipPersistentData = true; }),
       {CmdlineError("Config file argument requires a value")}},
      {"LoneGvsGroupId", L"-gvsgroupid", defaults, {CmdlineError("GVS group ID argument requires a value")}},
      {"LoneFirstParty", L"-firstparty", defaults, {CmdlineError("First party argument requires a value")}},
      {"ValueStartingWithDashIsTaken", L"-configfile -skippersistentdata",
       with([](auto& o) { o.configFile = "-skippersistentdata"; }),
       {}},
      {"FirstPartyUnknown", L"-firstparty xbox", defaults,
       {CmdlineError("Unknown first party value 'xbox" + kUnknownFirstParty)}},
      {"FirstPartyUnknownIsLowerCased", L"-firstparty XBox", defaults,
       {CmdlineError("Unknown first party value 'xbox" + kUnknownFirstParty)}},
      {"FirstPartyBattlenet", L"-firstparty BattleNet", with([](auto& o) { o.firstParty = kFirstPartyBattlenet; }),
       {}},
      {"FirstPartySteam", L"-firstparty steam", with([](auto& o) { o.firstParty = kFirstPartySteam; }), {}},
      {"FirstPartyGdkDesktop", L"-FirstParty GDK_Desktop",
       with([](auto& o) { o.firstParty = kFirstPartyGdkDesktop; }),
       {}},
      {"FirstPartyUbi", L"-firstparty ubi", with([](auto& o) { o.firstParty = kFirstPartyUbi; }), {}},
      {"FirstPartyUnknownKeepsEarlier", L"-firstparty steam -firstparty xbox",
       with([](auto& o) { o.firstParty = kFirstPartySteam; }),
       {CmdlineError("Unknown first party value 'xbox" + kUnknownFirstParty)}},
      {"QuotedWorkingDirWithSpaces", L"-workingdir \"C:\\Program Files\\Game\" -skippersistentdata",
       with([](auto& o) {
         // The quotes hold the blanks together and do not reach the value; the backslashes in it
         // stay as typed.
         o.workingDirectory = L"C:\\Program Files\\Game";
         o.skipPersistentData = true;
       }),
       {}},
      {"GvsGroupIdKeepsCase", L"-GVSGROUPID MixedCase-Group",
       with([](auto& o) { o.gvsGroupId = L"MixedCase-Group"; }),
       {}},
      {"ConfigFileAsUtf8", L"-configfile conf\u00e9.json", with([](auto& o) { o.configFile = "conf\xc3\xa9.json"; }),
       {}},
      {"WorkingDirVerbatim", L"-workingdir Dir/With\\Mixed", with([](auto& o) { o.workingDirectory = L"Dir/With\\Mixed"; }),
       {}},
      {"FlagCaseInsensitive", L"-SkipPersistentData", with([](auto& o) { o.skipPersistentData = true; }), {}},
      {"NoJoinedValueForm", L"-workingdir=C:\\x", defaults, {CmdlineError("Unknown command line arg '-workingdir=C:\\x'")}},
      {"LoneDashIsUnknown", L"- -skippersistentdata", with([](auto& o) { o.skipPersistentData = true; }),
       {CmdlineError("Unknown command line arg '-'")}},
      {"MissingValueEndsWalk", L"-skippersistentdata -gvsgroupid", with([](auto& o) { o.skipPersistentData = true; }),
       {CmdlineError("GVS group ID argument requires a value")}},
      {"EveryOption", L"-workingdir w -configfile c.json -gvsgroupid G -firstparty ubi -windowmode hidden -skippersistentdata",
       with([](auto& o) {
         // All six fields get a value other than their default, so an option that is dropped or
         // stored in the wrong field shows up.
         o.workingDirectory = L"w";
         o.configFile = "c.json";
         o.gvsGroupId = L"G";
         o.firstParty = kFirstPartyUbi;
         o.windowMode = kWindowModeHidden;
         o.skipPersistentData = true;
       }),
       {}},
  };
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TextCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class CommandLineTextTest : public testing::TestWithParam<TextCase> {};

TEST_P(CommandLineTextTest, SetsOptionsAndLogsProblems) {
  const TextCase& c = GetParam();
  // Must precede the parse, or the lines to be compared would lie before the mark.
  size_t mark = logcapture::Mark();
  CommandLineOptions options;
  ParseCommandLine(c.text, options);
  ExpectOptions(options, c.expected);
  EXPECT_EQ(logcapture::LinesSince(mark), c.logLines);
}

// The lambda replaces GoogleTest's running index with the case name, so a single case can be
// picked by a readable filter.
INSTANTIATE_TEST_SUITE_P(Cases, CommandLineTextTest, testing::ValuesIn(TextCases()),
                         [](const testing::TestParamInfo<TextCase>& info) { return info.param.name; });

// A null text has to behave like an empty one: defaults stay and nothing is logged.
TEST(CommandLineText, NullTextParsesNothing) {
  size_t mark = logcapture::Mark();
  CommandLineOptions options;
  ParseCommandLine(nullptr, options);
  ExpectOptions(options, ExpectedOptions{});
  EXPECT_TRUE(logcapture::LinesSince(mark).empty());
}

// The argv form: arguments arrive split by the system, so an empty argument
// and blanks inside an argument need no quoting.
struct ArgumentsCase {
  const char* name;
  std::vector<std::wstring> args;
  ExpectedOptions expected;
  std::vector<std::string> logLines;
};

void PrintTo(const ArgumentsCase& c, std::ostream* os) { *os << c.name; }

class CommandLineArgumentsTest : public testing::TestWithParam<ArgumentsCase> {};

// Makes the same checks as the text form, but without the splitting and quoting stage, so a
// failure here alone points at the walk over the arguments.
TEST_P(CommandLineArgumentsTest, WalksEveryArgument) {
  const ArgumentsCase& c = GetParam();
  size_t mark = logcapture::Mark();
  CommandLineOptions options;
  ParseCommandLineArguments(c.args, options);
  ExpectOptions(options, c.expected);
  EXPECT_EQ(logcapture::LinesSince(mark), c.logLines);
}

std::vector<ArgumentsCase> ArgumentsCases() {
  ExpectedOptions spaced;
  spaced.workingDirectory = L"/srv/game dir";
  ExpectedOptions flag;
  flag.skipPersistentData = true;
  ExpectedOptions emptyValue;
  // This is already the default; writing it out states that the refused empty value must leave the
  // mode alone.
  emptyValue.windowMode = kWindowModeTrayOnly;
  // An empty argument means different things by position. Where an option is expected it is
  // skipped silently; after "-windowmode" it counts as a value that is present but unknown, so the
  // message quotes '' instead of saying that a value is required.
  return {
      {"None", {}, ExpectedOptions{}, {}},
      {"FirstArgumentIsAnOption", {L"-skippersistentdata"}, flag, {}},
      {"EmptyArgumentSkipped", {L"", L"-skippersistentdata"}, flag, {}},
      {"ValueWithBlanks", {L"-workingdir", L"/srv/game dir"}, spaced, {}},
      {"EmptyWindowModeValue", {L"-windowmode", L""}, emptyValue, {CmdlineError("Unknown window mode '" + kUnknownWindowMode)}},
  };
}

INSTANTIATE_TEST_SUITE_P(Cases, CommandLineArgumentsTest, testing::ValuesIn(ArgumentsCases()),
                         [](const testing::TestParamInfo<ArgumentsCase>& info) { return info.param.name; });

// The requests are found the way the parser walks, so a value is never
// taken for one, and every other spelling stays an unknown option.
TEST(FindInformationRequest, ExactWordsOutsideOptionValues) {
  const InformationRequest kNone = InformationRequest::kNone;
  const InformationRequest kHelp = InformationRequest::kHelp;
  const InformationRequest kVersion = InformationRequest::kVersion;
  struct Case {
    std::vector<std::wstring> args;
    InformationRequest expected;
  } cases[] = {
      {{}, kNone},
      {{L"--help"}, kHelp},
      {{L"-h"}, kHelp},
      {{L"--version"}, kVersion},
      {{L"-V"}, kVersion},
      {{L"-windowmode", L"hidden", L"--help"}, kHelp},
      {{L"--bogus", L"-V"}, kVersion},
      {{L"-skippersistentdata", L"-h"}, kHelp},
      {{L"-V", L"--help"}, kVersion},
      {{L"--help", L"-V"}, kHelp},
      // The value of a value option, whatever it looks like.
      {{L"-workingdir", L"--help"}, kNone},
      {{L"-CONFIGFILE", L"-V"}, kNone},
      {{L"-gvsgroupid", L"-h", L"-firstparty", L"--version"}, kNone},
      {{L"-workingdir", L"x", L"--version"}, kVersion},
      // Other spellings.
      {{L"-v"}, kNone},
      {{L"-H"}, kNone},
      {{L"--HELP"}, kNone},
      {{L"-help"}, kNone},
      {{L"---help"}, kNone},
      {{L"--help=1"}, kNone},
      {{L"/?"}, kNone},
      {{L"help"}, kNone},
  };
  for (const Case& c : cases) {
    std::wstring shown;
    for (const std::wstring& a : c.args) shown += L"[" + a + L"]";
    SCOPED_TRACE(std::string(shown.begin(), shown.end()));
    EXPECT_EQ(FindInformationRequest(c.args), c.expected);
  }
  // A spelling that is no request keeps its stated line in a run.
  size_t mark = logcapture::Mark();
  CommandLineOptions options;
  ParseCommandLineArguments({L"-v", L"--HELP"}, options);
  EXPECT_EQ(logcapture::LinesSince(mark),
            (std::vector<std::string>{CmdlineError("Unknown command line arg '-v'"),
                                      CmdlineError("Unknown command line arg '--HELP'")}));
}

}  // namespace
