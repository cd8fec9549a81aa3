#include "platform/stop_request.h"

#include <algorithm>
#include <atomic>

#include "platform/clock.h"

namespace platform {
namespace {

// The time of the first request, 0 before it. Lock-free, so a signal
// handler may touch it.
std::atomic<uint64_t> g_requestTime{0};
static_assert(std::atomic<uint64_t>::is_always_lock_free);

}  // namespace

void RequestStop() {
  uint64_t none = 0;
  const uint64_t now = std::max<uint64_t>(MonotonicNanoseconds(), 1);
  g_requestTime.compare_exchange_strong(none, now, std::memory_order_acq_rel);
}

bool StopRequested() { return g_requestTime.load(std::memory_order_acquire) != 0; }

std::optional<uint64_t> StopRequestTime() {
  const uint64_t at = g_requestTime.load(std::memory_order_acquire);
  if (at == 0) return std::nullopt;
  return at;
}

}  // namespace platform
