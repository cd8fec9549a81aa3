// A line a loop may log once per item (one WARNING per path of a damaged
// history): the first `shown` occurrences are written, the rest only
// counted, and one closing line says how many more there were. A history
// of half a million such paths then writes a few kilobytes of log instead
// of hundreds of megabytes, each line flushed on its own.
#pragma once

#include <cstdint>

#include "log/log.h"

inline constexpr uint64_t kShownRepeatedLines = 100;

class RepeatedLine {
 public:
  // `kind` names the lines in the closing one: "... and 12 more <kind>".
  RepeatedLine(LogLevel level, LogCategory category, const char* kind, uint64_t shown = kShownRepeatedLines)
      : level_(level), category_(category), kind_(kind), shown_(shown) {}
  // Writes the closing line when some occurrences were left out.
  ~RepeatedLine();
  RepeatedLine(const RepeatedLine&) = delete;
  RepeatedLine& operator=(const RepeatedLine&) = delete;

  // Counts one occurrence; true while it is still to be written.
  bool Next() { return ++count_ <= shown_; }

 private:
  LogLevel level_;
  LogCategory category_;
  const char* kind_;
  uint64_t shown_;
  uint64_t count_ = 0;
};
