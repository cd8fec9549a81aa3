/*
 * Weighs the time of the stop request against the monotonic clock afresh on each call and keeps no
 * state in between.
 */
#include "network/upload_abandon.h"

#include <optional>

#include "platform/clock.h"
#include "platform/stop_request.h"

static_assert(kStopUploadBudgetMs < platform::kStopBoundMs);

bool UploadAbandoned(MoteEventKind kind) {
  std::optional<uint64_t> stoppedAt = platform::StopRequestTime();
  if (!stoppedAt.has_value()) return false;
  if (kind != MoteEventKind::Shutdown) return true;
  // At exactly 2000 ms the shutdown event is given up too.
  return platform::MonotonicNanoseconds() - *stoppedAt >= uint64_t{kStopUploadBudgetMs} * 1000000u;
}
