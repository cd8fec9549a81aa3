// The wait between unchanged steps: its least interval from the batch's
// throughput, and a batch whose server says nothing, which must keep the
// 10 ms rhythm and meet its time-out.
#include "transfer/step_wait.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "app/run_loop.h"
#include "support/silent_listener.h"
#include "transfer/http_request_manager.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint64_t kMs = 1'000'000;

int64_t MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

TEST(StepPace, LeastWaitFollowsTheThroughput) {
  struct Case {
    const char* name;
    uint64_t bytes;     // moved by one step, 20 ms after the first
    uint32_t leastMs;   // of a 10 ms wait
  } cases[] = {
      {"nothing moved", 0, 10},
      {"a trickle of 1 MB/s", 20'000, 10},
      {"100 Mbit/s still sleeps the full wait", 250'000, 10},
      {"1 Gbit/s", 2'500'000, 1},
      {"2.5 Gbit/s and more: the sockets decide", 6'250'000, 0},
      {"beyond 64 bits once scaled", 40ull << 30, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StepPace pace;
    EXPECT_EQ(LeastWaitMs(pace, 10), 10u) << "no throughput before a full window";
    RecordStep(pace, 0, 1 * kMs);
    RecordStep(pace, c.bytes, 1 * kMs + kRateWindowNs);
    EXPECT_EQ(LeastWaitMs(pace, 10), c.leastMs);
  }
}

TEST(StepPace, ThroughputIsMeasuredOverWholeWindows) {
  StepPace pace;
  RecordStep(pace, 0, 100 * kMs);
  // A burst inside the window says nothing yet.
  RecordStep(pace, 5'000'000, 101 * kMs);
  EXPECT_EQ(pace.bytesPerSecond, 0u);
  EXPECT_EQ(LeastWaitMs(pace, 10), 10u);
  RecordStep(pace, 0, 100 * kMs + kRateWindowNs);
  EXPECT_EQ(pace.bytesPerSecond, 250'000'000u);
  // A quiet window (a round trip, the disk) halves the rate, it does not
  // bring the full wait back at once.
  RecordStep(pace, 1000, 100 * kMs + 2 * kRateWindowNs);
  EXPECT_EQ(pace.bytesPerSecond, 125'000'000u + 25'000u);
  EXPECT_EQ(LeastWaitMs(pace, 10), 1u);
  // A link that stays quiet does.
  for (uint64_t w = 3; w <= 10; ++w) RecordStep(pace, 0, 100 * kMs + w * kRateWindowNs);
  EXPECT_EQ(LeastWaitMs(pace, 10), 10u);
  // A shorter wait is never stretched.
  RecordStep(pace, 50'000'000, 100 * kMs + 11 * kRateWindowNs);
  EXPECT_EQ(LeastWaitMs(pace, 3), 0u);
  EXPECT_EQ(LeastWaitMs(StepPace{}, 3), 3u);
}

// A transfer whose server takes the connection and never answers: however
// fast the batch was, there is no work, so the wait lasts its whole time.
TEST(WaitForTransfers, NoWorkWaitsTheWholeTime) {
  SilentListener silent;
  ASSERT_TRUE(silent.ok());
  CURLM* multi = curl_multi_init();
  CURL* easy = curl_easy_init();
  ASSERT_NE(multi, nullptr);
  ASSERT_NE(easy, nullptr);
  const std::string url = "http://127.0.0.1:" + std::to_string(silent.port()) + "/f.bin";
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_multi_add_handle(multi, easy);
  int running = 0;
  for (int i = 0; i < 100 && !silent.Connected(); ++i) {
    curl_multi_perform(multi, &running);
    curl_multi_poll(multi, nullptr, 0, 10, nullptr);
  }
  ASSERT_TRUE(silent.Connected());
  curl_multi_perform(multi, &running);

  StepPace fast;
  fast.bytesPerSecond = 10'000'000'000;
  for (const StepPace& pace : {fast, StepPace{}}) {
    auto start = Clock::now();
    WaitForTransfers(multi, pace, 60);
    const int64_t took = MillisecondsSince(start);
    EXPECT_GE(took, 59);
    EXPECT_LT(took, 5000);
  }
  curl_multi_remove_handle(multi, easy);
  curl_easy_cleanup(easy);
  curl_multi_cleanup(multi);
}

// The pipeline's loop over a batch that never moves a byte: a step per
// wait of 10 ms at most, the waits measured as before, and the request's
// time-out met.
TEST(WaitForTransfers, IdleBatchKeepsTheRhythmAndItsTimeOut) {
  SilentListener silent;
  ASSERT_TRUE(silent.ok());
  HttpRequestManager manager;
  HttpRequestParams params;
  params.url = "http://127.0.0.1:" + std::to_string(silent.port()) + "/f.bin";
  params.timeoutMs = 300;
  ASSERT_TRUE(manager.AddRequest(params, nullptr).has_value());

  ProcessingContext context;
  context.state = PipelineState::WaitGvs;
  RunTiming timing;
  int steps = 0;
  auto start = Clock::now();
  RunLoop(
      [&] {
        ++steps;
        if (manager.AllFinished()) return PipelineState::Done;
        manager.Poll();
        return PipelineState::WaitGvs;
      },
      context, timing, {}, [&](uint32_t maxMs) { manager.WaitForWork(maxMs); });
  const int64_t took = MillisecondsSince(start);

  auto result = manager.GetResultAt(0);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->status, HC_FAILED);
  EXPECT_EQ(result->errorCode, CURLE_OPERATION_TIMEDOUT);
  EXPECT_GE(took, 300);
  // Every wait lasted its 10 ms: no more steps than that allows, and the
  // sleep total holds them all.
  EXPECT_LE(steps, took / static_cast<int64_t>(kRunLoopSleepMs) + 2);
  EXPECT_GE(timing.sleepTotalMs, static_cast<uint64_t>(steps - 2) * kRunLoopSleepMs);
  EXPECT_LE(timing.sleepTotalMs, static_cast<uint64_t>(took));
}

}  // namespace
