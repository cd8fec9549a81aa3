/*
 * Builds the text a test fixture prints when it cannot start and writes it to stderr; a log that
 * is absent or has no text gets a marker instead.
 */
#include "support/fixture_report.h"

#include <cstdio>
#include <filesystem>

#include "support/temp_dir.h"

std::string FixtureReport(const std::string& fixture, const std::string& why,
                          const std::vector<std::pair<std::string, std::string>>& logs) {
  std::string report = fixture + ": " + why + "\n";
  for (const auto& [label, path] : logs) {
    report += "--- " + label + " (" + path + ")\n";
    if (!std::filesystem::exists(path)) {
      report += "(missing)\n";
      continue;
    }
    std::string text = ReadFileBytes(path);
    if (text.empty()) text = "(empty)";
    // An empty text was replaced just above, so back() has a character to read.
    if (text.back() != '\n') text += '\n';
    report += text;
  }
  return report;
}

const std::string& PrintFixtureFailure(const std::string& report) {
  std::fprintf(stderr, "%s", report.c_str());
  std::fflush(stderr);
  return report;
}
