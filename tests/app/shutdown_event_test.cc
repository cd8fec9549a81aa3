/*
 * Checks how request results turn into shutdown error records and how a run's times turn into the
 * event's totals. AppendShutdownErrors works on a list the caller owns, while BuildShutdownEvent
 * takes its errors from the context's request managers, which may be null or empty.
 */
#include "app/shutdown_event.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "transfer/http_request_manager.h"

namespace {

// Error text and code are set whatever the status, so a result missing from the records was left
// out because of its status alone.
HttpRequestResult Request(int32_t status, const std::string& url, std::wstring destination = L"") {
  HttpRequestResult result;
  result.status = status;
  result.url = url;
  result.destination = std::move(destination);
  result.errorText = "error of " + url;
  result.errorCode = 404;
  return result;
}

TEST(AppendShutdownErrors, ListsOnlyFailedRequestsInOrder) {
  std::vector<HttpRequestResult> results = {
      Request(HC_DONE, "done"),         Request(HC_FAILED, "failed-1", L"/games/a.pak"),
      Request(HC_PENDING, "pending"),   Request(HC_TIMED_OUT, "timed-out"),
      Request(HC_CANCELLED, "cancel"),  Request(HC_EMPTY, "empty"),
      Request(HC_FAILED, "failed-2"),
  };
  std::vector<ShutdownErrorRecord> errors;
  // Seeds the list to show that new records go after those already there.
  errors.push_back({"earlier", "", "", 1, ShutdownErrorSource::GVS});
  AppendShutdownErrors(results, ShutdownErrorSource::FILE_DOWNLOAD, errors);
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_EQ(errors[0].url, "earlier");
  EXPECT_EQ(errors[1].url, "failed-1");
  EXPECT_EQ(errors[1].filename, "/games/a.pak");
  EXPECT_EQ(errors[1].message, "error of failed-1");
  EXPECT_EQ(errors[1].code, 404u);
  EXPECT_EQ(errors[1].source, ShutdownErrorSource::FILE_DOWNLOAD);
  EXPECT_EQ(errors[2].url, "failed-2");
  EXPECT_EQ(errors[2].filename, "");
}

TEST(AppendShutdownErrors, FilenameHoldsAtMost255Bytes) {
  struct Case {
    std::wstring destination;
    size_t bytes;
  } cases[] = {
      {std::wstring(255, L'a'), 255},
      {std::wstring(300, L'a'), 255},
      {std::wstring(200, L'\u20ac'), 255},  // three bytes each: 85 fit
  };
  for (const Case& c : cases) {
    std::vector<ShutdownErrorRecord> errors;
    AppendShutdownErrors({Request(HC_FAILED, "u", c.destination)}, ShutdownErrorSource::GVS, errors);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_LE(errors[0].filename.size(), c.bytes);
    // A euro sign takes three bytes in UTF-8, so a remainder would mean a character cut in half.
    EXPECT_EQ(errors[0].filename.size() % (c.destination[0] == L'a' ? 1 : 3), 0u);
  }
}

TEST(BuildShutdownEvent, TimesInWholeMillisecondsAndLow32BitsOfSleep) {
  ProcessingContext context;
  RunTiming timing;
  // Times are in nanoseconds: 1,234,999,999 ns is just short of 1235 ms and is cut to 1234, not
  // rounded. The sleep total of 2^32 + 25 ms keeps only its low 32 bits, 25.
  timing.startTime = 5'000'000'000ull;
  timing.sleepTotalMs = (1ull << 32) + 25;
  ShutdownEventData event = BuildShutdownEvent(context, timing, 5'000'000'000ull + 1'234'999'999ull);
  EXPECT_EQ(event.total_ms, 1234u);
  EXPECT_EQ(event.total_sleep_ms, 25u);
  EXPECT_TRUE(event.errors.empty());

  // Managers that exist but hold nothing contribute nothing.
  context.gvsRequests = std::make_unique<HttpRequestManager>();
  context.fileRequests = std::make_unique<HttpRequestManager>();
  EXPECT_TRUE(BuildShutdownEvent(context, timing, timing.startTime).errors.empty());
}

}  // namespace
