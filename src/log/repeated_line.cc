/*
 * Logs at destruction how many occurrences went unwritten: 112 counted with 100 shown gives 12.
 */
#include "log/repeated_line.h"

RepeatedLine::~RepeatedLine() {
  if (count_ <= shown_) return;
  Log(level_, category_, "... and %llu more %s, not logged one by one",
      static_cast<unsigned long long>(count_ - shown_), kind_);
}
