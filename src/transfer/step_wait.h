// The wait of the pipeline between two steps that changed nothing, for a
// batch of transfers.
//
// The wait lasts at most the run loop's 10 ms and ends early when a
// transfer's socket has data or libcurl's timer is due, so that a fast
// link gets its next step as soon as there is work. A slow link must not
// wake the loop per packet, so the wait never ends on a socket before a
// least step interval: the time the batch's recent throughput needs to
// bring kStepBytes, whole milliseconds, at most the full wait. A trickle
// (below kStepBytes per 10 ms, about 100 Mbit/s) therefore keeps the plain
// 10 ms sleep; 1 Gbit/s gets a step per millisecond or sooner, and above
// about 2 Gbit/s the sockets alone decide. A download put in place ends
// even the least interval: it frees a place for the next request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

struct HttpRequest;

// What a step should have to do at least before the wait ends early.
inline constexpr uint64_t kStepBytes = 128u << 10;
// Throughput is measured over windows of at least this length.
inline constexpr uint64_t kRateWindowNs = 20'000'000;

// The batch's recent throughput, fed by every step: the first full window's
// rate, then each window's averaged with the one before, so a window in
// which the batch waited for the disk or a round trip does not stop it.
struct StepPace {
  uint64_t windowStartNs = 0;
  uint64_t windowBytes = 0;
  uint64_t bytesPerSecond = 0;  // 0 before a full window
};

// A step at `nowNs` moved `bytes` of response bodies.
void RecordStep(StepPace& pace, uint64_t bytes, uint64_t nowNs);

// Whole milliseconds the wait sleeps before it may end early, at most
// `maxMs`: the full wait until the throughput says otherwise.
uint32_t LeastWaitMs(const StepPace& pace, uint32_t maxMs);

// Body bytes the requests have received so far.
uint64_t BytesReceived(const std::vector<HttpRequest*>& requests);

// One step's transfer work on `multi` (a CURLM*): curl_multi_perform, again
// while a call still moves kRepeatBytes or more and for at most
// kPerformBudgetNs. Over TLS libcurl reads one record at a time and at
// most a hundred per call (1.6 MiB), which alone would cap a transfer near
// 1.3 Gbit/s at a step per 10 ms. A call that moved less found the sockets
// drained: calling again would only spin on what trickles in meanwhile.
// Returns the body bytes moved.
inline constexpr uint64_t kRepeatBytes = 1u << 20;
inline constexpr uint64_t kPerformBudgetNs = 1'000'000;
uint64_t PerformTransfers(void* multi, const std::vector<HttpRequest*>& active);

// The receive buffer of a file download that starts while `inFlight`
// others run. libcurl reads a socket at most a hundred times per call:
// 128 KiB a read carry one transfer beyond 10 Gbit/s even at a step per
// 10 ms. Many transfers at once share the link, so libcurl's own 16 KiB
// serve them, and at most kLargeBufferTransfers hold a large buffer at a
// time (one only gets it while fewer run): 2 MiB, however many files.
inline constexpr long kLargeReceiveBufferBytes = 128L << 10;
inline constexpr long kSmallReceiveBufferBytes = 16L << 10;
inline constexpr size_t kLargeBufferTransfers = 16;
long ReceiveBufferBytes(size_t inFlight);

// The wait itself on `multi`: LeastWaitMs in `pause` (a sleep unless
// given: the manager's ends early once a download has been put in place,
// which frees a place whatever the sockets say), then up to the rest of
// `maxMs` in curl_multi_poll.
using WaitPause = std::function<void(uint32_t milliseconds)>;
void WaitForTransfers(void* multi, const StepPace& pace, uint32_t maxMs, const WaitPause& pause = {});
