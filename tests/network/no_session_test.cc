// Without an open telemetry session every event is dropped with one line.
#include <gtest/gtest.h>

#include <string>

#include "network/ingest_request.h"
#include "network/telemetry_events.h"
#include "support/telemetry_log.h"

namespace {

// Resumes one character after each hit, so overlapping matches count too: "aa" is found twice in
// "aaa".
size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(NoSession, EverySendLogsOnlyTheMissingSession) {
  TelemetryLogWatch log;
  EXPECT_FALSE(DownloadStartEventData{}.Send());
  EXPECT_FALSE(DownloadCompleteEventData{}.Send());
  EXPECT_FALSE(ShutdownEventData{}.Send());
  EXPECT_FALSE(ConfigErrorEventData{}.Send());
  std::string text = log.Text();
  EXPECT_EQ(Count(text, "][  ERROR][    NETWORK]: HTTP session is not initialized.\r\n"), 4u) << text;
  // Four expected lines and four line ends in total leave no room for any other line.
  EXPECT_EQ(Count(text, "\r\n"), 4u) << "nothing else is logged:\n" << text;
}

// Holds only in a program where nothing opens a session first, so these tests can't share one with
// a global environment that does.
TEST(NoSession, PrepareFailsWithoutSession) {
  EXPECT_FALSE(PrepareIngestRequest(MoteEventKind::Shutdown).has_value());
}

}  // namespace
