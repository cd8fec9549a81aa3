/*
 * Gives fixed command lines to platform::SplitCommandLine and compares the complete argument list
 * with one written out by hand, so the Windows function is not called. One parameterized test does
 * the comparing and two tables feed it: one for the arguments, one for the first token, which
 * follows simpler rules. A new case is a new row in the table whose rules it exercises.
 */
#include "platform/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct SplitCase {
  // Becomes part of the test's name, so it must be unique within its table and hold only letters,
  // digits and underscores.
  const char* name;
  const wchar_t* text;
  // Empty for an empty text, where CommandLineToArgvW itself would return the program's path.
  std::vector<std::wstring> args;
};

// googletest finds this by argument type and prints the name instead of the raw bytes.
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class SplitCommandLineTest : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitCommandLineTest, FollowsCommandLineToArgvW) {
  // Backslashes count only in front of a quote: three and a quote give one backslash and a literal
  // quote, four and a quote give two backslashes and open or close a group.
  EXPECT_EQ(platform::SplitCommandLine(GetParam().text), GetParam().args);
}

// After the first token: the rules of argument parsing.
INSTANTIATE_TEST_SUITE_P(
    Arguments, SplitCommandLineTest,
    testing::ValuesIn(std::vector<SplitCase>{
        {"Empty", L"", {}},
        {"BlanksAndTabsSeparate", L"p a  b\t\tc", {L"p", L"a", L"b", L"c"}},
        {"TrailingBlanksAddNothing", L"p a   ", {L"p", L"a"}},
        {"QuotesGroupWords", L"p \"a b c\" d e", {L"p", L"a b c", L"d", L"e"}},
        {"QuotesInsideAWord", L"p d\"e f\"g h", {L"p", L"de fg", L"h"}},
        {"BackslashesNotBeforeQuoteAreLiteral", L"p a\\\\\\b", {L"p", L"a\\\\\\b"}},
        {"OddBackslashesEscapeQuote", L"p a\\\\\\\"b c d", {L"p", L"a\\\"b", L"c", L"d"}},
        {"EvenBackslashesHalveAndQuote", L"p a\\\\\\\\\"b c\" d e", {L"p", L"a\\\\b c", L"d", L"e"}},
        {"SingleBackslashQuote", L"p \\\"x\\\"", {L"p", L"\"x\""}},
        {"EmptyQuotedArgument", L"p \"\" x", {L"p", L"", L"x"}},
        {"DoubledQuoteInsideQuotes", L"p \"a\"\"b\"", {L"p", L"a\"b"}},
        {"UnclosedQuoteRunsToEnd", L"p \"a b", {L"p", L"a b"}},
        {"TrailingBackslashInQuotes", L"p \"C:\\dir\\\\\" next", {L"p", L"C:\\dir\\", L"next"}},
        {"QuotedPathWithSpaces", L"p -workingdir \"C:\\Program Files\\Game\"",
         {L"p", L"-workingdir", L"C:\\Program Files\\Game"}},
    }),
    [](const testing::TestParamInfo<SplitCase>& info) { return info.param.name; });

// The first token: quote to quote, otherwise to the first blank; backslashes
// mean nothing there.
INSTANTIATE_TEST_SUITE_P(
    FirstToken, SplitCommandLineTest,
    testing::ValuesIn(std::vector<SplitCase>{
        {"PlainOption", L"-windowmode hidden", {L"-windowmode", L"hidden"}},
        {"QuotedWithBlanks", L"\"C:\\Program Files\\x.exe\" -a", {L"C:\\Program Files\\x.exe", L"-a"}},
        {"BackslashQuoteNotAnEscape", L"C:\\a\\\"b c", {L"C:\\a\\\"b", L"c"}},
        {"QuotedBackslashBeforeQuote", L"\"a\\\" b", {L"a\\", L"b"}},
        {"TabEndsUnquoted", L"first\tsecond", {L"first", L"second"}},
        {"OnlyToken", L"alone", {L"alone"}},
    }),
    [](const testing::TestParamInfo<SplitCase>& info) { return info.param.name; });

}  // namespace
