#include "transfer/step_wait.h"

#include <curl/curl.h>

#include <algorithm>

#include "platform/clock.h"
#include "transfer/http_request_state.h"

void RecordStep(StepPace& pace, uint64_t bytes, uint64_t nowNs) {
  if (pace.windowStartNs == 0) pace.windowStartNs = nowNs;
  pace.windowBytes += bytes;
  const uint64_t span = nowNs - pace.windowStartNs;
  if (span < kRateWindowNs) return;
  // 128-bit product: a window of many gigabytes times 1e9 overflows 64 bits.
  const unsigned __int128 scaled = static_cast<unsigned __int128>(pace.windowBytes) * 1'000'000'000u;
  const uint64_t windowRate = static_cast<uint64_t>(scaled / span);
  pace.bytesPerSecond = pace.bytesPerSecond == 0 ? windowRate : pace.bytesPerSecond / 2 + windowRate / 2;
  pace.windowStartNs = nowNs;
  pace.windowBytes = 0;
}

uint32_t LeastWaitMs(const StepPace& pace, uint32_t maxMs) {
  if (pace.bytesPerSecond == 0) return maxMs;
  const uint64_t leastMs = kStepBytes * 1000u / pace.bytesPerSecond;
  return static_cast<uint32_t>(std::min<uint64_t>(leastMs, maxMs));
}

uint64_t BytesReceived(const std::vector<HttpRequest*>& requests) {
  uint64_t total = 0;
  for (const HttpRequest* request : requests) total += static_cast<uint64_t>(request->bytesReceived);
  return total;
}

uint64_t PerformTransfers(void* multi, const std::vector<HttpRequest*>& active) {
  const uint64_t start = platform::MonotonicNanoseconds();
  const uint64_t before = BytesReceived(active);
  uint64_t last = before;
  int running = 0;
  for (;;) {
    curl_multi_perform(static_cast<CURLM*>(multi), &running);
    const uint64_t now = BytesReceived(active);
    const bool moving = now - last >= kRepeatBytes;
    last = now;
    if (!moving || platform::MonotonicNanoseconds() - start >= kPerformBudgetNs) break;
  }
  return last - before;
}

long ReceiveBufferBytes(size_t inFlight) {
  return inFlight < kLargeBufferTransfers ? kLargeReceiveBufferBytes : kSmallReceiveBufferBytes;
}

void WaitForTransfers(void* multi, const StepPace& pace, uint32_t maxMs, const WaitPause& pause) {
  const uint32_t leastMs = LeastWaitMs(pace, maxMs);
  if (leastMs > 0) {
    if (pause) {
      pause(leastMs);
    } else {
      platform::SleepMilliseconds(leastMs);
    }
  }
  if (leastMs >= maxMs) return;
  int ready = 0;
  curl_multi_poll(static_cast<CURLM*>(multi), nullptr, 0, static_cast<int>(maxMs - leastMs), &ready);
}
