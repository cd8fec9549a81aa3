// The log of a telemetry test process: opened once in a temporary folder,
// read back by position so each test sees only its own lines.
#pragma once

#include <string>

class TelemetryLogWatch {
 public:
  // Opens the process's log on first use and remembers its current end.
  TelemetryLogWatch();
  // Everything logged since construction.
  std::string Text() const;
  // True when `line` (the message text after the prefix) was logged since
  // construction with this level and category, e.g. ("ERROR", "NETWORK").
  bool Has(const std::string& level, const std::string& category, const std::string& message) const;

 private:
  size_t start_ = 0;
};
