// A line logged once per item is cut after the first few, with one line
// giving the count of the rest.
#include "log/repeated_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/download_log_capture.h"
#include "support/log_capture.h"

namespace {

TEST(RepeatedLineTest, WritesTheFirstThenCountsTheRest) {
  struct Case {
    uint64_t occurrences;
    uint64_t shown;
    size_t written;
    const char* closing;  // nullptr: no closing line
  } cases[] = {
      {0, 100, 0, nullptr},
      {100, 100, 100, nullptr},
      {101, 100, 100, "[WARNING][       CORE]: ... and 1 more odd paths, not logged one by one"},
      {100000, 100, 100, "[WARNING][       CORE]: ... and 99900 more odd paths, not logged one by one"},
      {3, 0, 0, "[WARNING][       CORE]: ... and 3 more odd paths, not logged one by one"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.occurrences);
    LogCapture log;
    {
      RepeatedLine odd(LOG_WARNING, LOG_CORE, "odd paths", c.shown);
      for (uint64_t i = 0; i < c.occurrences; ++i) {
        if (odd.Next()) Log(LOG_WARNING, LOG_CORE, "odd path %llu", static_cast<unsigned long long>(i));
      }
    }
    std::vector<std::string> expected;
    for (size_t i = 0; i < c.written; ++i) expected.push_back("[WARNING][       CORE]: odd path " + std::to_string(i));
    if (c.closing != nullptr) expected.push_back(c.closing);
    EXPECT_EQ(logcapture::SplitLogLines(log.Text()), expected);
  }
}

}  // namespace
