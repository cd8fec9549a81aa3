// The manual pages against the programs they describe: every option a page
// names is one the program knows, and no option of the program is missing.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "crash/crash_protocol.h"
#include "support/log_capture.h"
#include "support/process.h"

namespace {

// Reads the ".1.in" template from the source tree, not the built page. A page that can't be opened
// records a failure but returns an empty list, so the calling test carries on.
std::vector<std::string> PageLines(const std::string& page) {
  std::ifstream in(std::string(VEX_SOURCE_DIR "/man/") + page + ".1.in");
  EXPECT_TRUE(in.good()) << page;
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Roff text as it reads: "\-" is a dash, "\%" only stops hyphenation.
std::string Unescape(const std::string& roff) {
  std::string out;
  for (size_t i = 0; i < roff.size(); ++i) {
    // Looking at i + 1 first keeps a lone backslash at the end of a line as it is. Other escapes
    // also pass through unchanged: "\-\-pid" becomes "--pid", while "\fB" stays "\fB".
    if (roff[i] == '\\' && i + 1 < roff.size() && (roff[i + 1] == '-' || roff[i + 1] == '%')) {
      if (roff[i + 1] == '-') out += '-';
      ++i;
      continue;
    }
    out += roff[i];
  }
  return out;
}

// The options named in each ".SH"/".SS" section, by section title.
std::map<std::string, std::set<std::string>> OptionsBySection(const std::vector<std::string>& lines,
                                                              const std::regex& option) {
  std::map<std::string, std::set<std::string>> sections;
  std::string section;
  for (const std::string& raw : lines) {
    std::string line = Unescape(raw);
    // A subsection replaces its parent as the current title, so options under ".SS" are not filed
    // under the enclosing ".SH".
    if (line.rfind(".SH ", 0) == 0 || line.rfind(".SS ", 0) == 0) {
      section = line.substr(4);
      continue;
    }
    // The pattern must have a capture group, since group 1 is what gets stored. Options before the
    // first heading land under the empty title.
    for (std::sregex_iterator it(line.begin(), line.end(), option), end; it != end; ++it) {
      sections[section].insert((*it)[1].str());
    }
  }
  return sections;
}

std::set<std::string> Union(const std::map<std::string, std::set<std::string>>& sections) {
  std::set<std::string> all;
  for (const auto& [title, names] : sections) all.insert(names.begin(), names.end());
  return all;
}

}  // namespace

TEST(ManualPages, CrashHandlerPageNamesExactlyTheOptionTable) {
  auto sections = OptionsBySection(PageLines("hlrCrashHandler"), std::regex("(--[a-z][a-z0-9_-]*[a-z0-9])"));
  std::set<std::string> valued;
  std::set<std::string> flags;
  for (const CrashOptionRow& row : kCrashOptionTable) (row.flag ? flags : valued).insert(row.name);

  std::set<std::string> all = valued;
  all.insert(flags.begin(), flags.end());
  // The union covers the whole page, so an option mentioned only in running text must be in the
  // table too.
  EXPECT_EQ(Union(sections), all);
  // A title the page lacks yields an empty set here, so renaming a heading fails the comparison as
  // long as the table has flags.
  EXPECT_EQ(sections["Flags (accepted, not used)"], flags);
  // Copied, so that merging the unused options leaves the section itself unchanged.
  std::set<std::string> pageValued = sections["Valued options (read by the handler)"];
  const std::set<std::string>& unused = sections["Valued options (accepted, not used)"];
  pageValued.insert(unused.begin(), unused.end());
  EXPECT_EQ(pageValued, valued);
}

TEST(ManualPages, DownloaderPageOptionsAreTheOnesTheProgramKnows) {
  std::vector<std::string> lines = PageLines("vexdownloader");
  // The synopsis (".OP") and the option list (".TP" then the option).
  std::set<std::string> synopsis;
  std::set<std::string> described;
  std::string section;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string line = Unescape(lines[i]);
    // Only ".SH" changes the section here, so options below a ".SS" inside OPTIONS still count.
    if (line.rfind(".SH ", 0) == 0) section = line.substr(4);
    std::smatch match;
    if (section == "SYNOPSIS" && std::regex_search(line, match, std::regex("^\\.OP -([a-z]+)"))) {
      synopsis.insert(match[1].str());
    }
    // The previous line is compared raw and whole: ".TP" with an indent argument would not match.
    // The i > 0 test keeps lines[i - 1] in range.
    if (section == "OPTIONS" && i > 0 && lines[i - 1] == ".TP" &&
        std::regex_search(line, match, std::regex("^\\.BI? -([a-z]+)"))) {
      described.insert(match[1].str());
    }
  }
  EXPECT_EQ(synopsis, described);
  // Two empty sets would pass the comparison above.
  ASSERT_FALSE(described.empty());

  // Each is an option of the parser: no "unknown" line for it. A made-up
  // name shows that the check can fail.
  std::set<std::string> known;
  std::set<std::string> names = described;
  names.insert("nosuchoption");
  for (const std::string& name : names) {
    // A fresh mark for each name ties an "unknown" line to that name alone.
    size_t mark = logcapture::Mark();
    CommandLineOptions options;
    ParseCommandLineArguments({L"-" + std::wstring(name.begin(), name.end()), L"hidden"}, options);
    bool unknown = false;
    for (const std::string& line : logcapture::LinesSince(mark)) {
      if (line.find("Unknown command line arg") != std::string::npos) unknown = true;
    }
    if (!unknown) known.insert(name);
  }
  // If the parser's wording changed, "nosuchoption" would count as known and this would fail.
  EXPECT_EQ(known, described);
}

// The two-dash words of the option list are the ones the program answers
// instead of running.
TEST(ManualPages, DownloaderPageInformationRequestsAreTheProgramsOwn) {
  std::vector<std::string> lines = PageLines("vexdownloader");
  std::set<std::string> words;
  std::string section;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string line = Unescape(lines[i]);
    if (line.rfind(".SH ", 0) == 0) section = line.substr(4);
    std::smatch match;
    if (section == "OPTIONS" && i > 0 && lines[i - 1] == ".TP" &&
        std::regex_match(line, match, std::regex("^\\.BR (--[a-z]+) \", \" (-[a-zA-Z])$"))) {
      words.insert(match[1].str());
      words.insert(match[2].str());
    }
  }
  EXPECT_EQ(words, (std::set<std::string>{"--help", "-h", "--version", "-V"}));
  for (const std::string& word : words) {
    EXPECT_NE(FindInformationRequest({std::wstring(word.begin(), word.end())}), InformationRequest::kNone) << word;
  }
}

TEST(ManualPages, RenderWithoutWarnings) {
  for (const char* page : {"vexdownloader", "hlrCrashHandler"}) {
    SCOPED_TRACE(page);
    std::string built = std::string(VEX_BINARY_DIR "/man/") + page + ".1";
    std::ifstream in(built);
    ASSERT_TRUE(in.good()) << built;
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str().find('@'), std::string::npos) << "a placeholder was left unreplaced";
    // With -z groff prints no formatted page, so whatever output remains is diagnostics. It can
    // warn and still exit with 0, hence both checks below.
    ProcessResult run = RunProcess({"/usr/bin/groff", "-man", "-ww", "-z", built}, VEX_BINARY_DIR);
    ASSERT_TRUE(run.started) << "groff is needed (groff-base)";
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output, "");
  }
}
