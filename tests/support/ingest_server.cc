/*
 * Reads back the files an ingest server leaves in its folder, reports its failed starts, and
 * changes environment variables for a limited time.
 */
#include "support/ingest_server.h"

#include <cstdlib>
#include <sstream>

#include "support/fixture_report.h"

bool TestIngestServer::Fail(const std::string& why) {
  failure_ = why;
  PrintFixtureFailure(Diagnostics());
  return false;
}

std::string TestIngestServer::Diagnostics() const {
  if (failure_.empty()) return {};
  return FixtureReport("ingest-server", failure_, {{"output", dir_.File("server.log")}});
}

std::vector<std::string> TestIngestServer::Events() const {
  std::vector<std::string> lines;
  std::istringstream in(ReadFileBytes(dir_.File("events.jsonl")));
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

std::string TestIngestServer::Output() const { return ReadFileBytes(dir_.File("server.log")); }

ScopedEnvironment::ScopedEnvironment(const EnvList& values) {
  for (const auto& [name, value] : values) {
    const char* old = std::getenv(name.c_str());
    // The flag tells a variable that was unset from one that was set but empty. The old value is
    // copied before setenv can invalidate the pointer.
    previous_.push_back({name, {old != nullptr, old != nullptr ? old : ""}});
    // This value is a marker asking for the variable to be removed.
    if (value == "\x01") {
      unsetenv(name.c_str());
    } else {
      setenv(name.c_str(), value.c_str(), 1);
    }
  }
}

ScopedEnvironment::~ScopedEnvironment() {
  // Backwards, so a name listed twice ends at its first recorded value, the original one.
  for (auto it = previous_.rbegin(); it != previous_.rend(); ++it) {
    if (it->second.first) {
      setenv(it->first.c_str(), it->second.second.c_str(), 1);
    } else {
      unsetenv(it->first.c_str());
    }
  }
}
