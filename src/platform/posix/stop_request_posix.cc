/*
 * Turns SIGTERM and SIGINT into a flag that the program polls: WatchStopRequests installs the
 * handler, which sets the flag, and StopRequested reads it.
 */
#include "platform/stop_request.h"

#include <cerrno>
#include <csignal>

#include <atomic>

#include "platform/last_error.h"

namespace platform {
namespace {

constexpr int kStopSignals[] = {SIGTERM, SIGINT};

// Lock-free, so the handler may touch it.
std::atomic<bool> g_requested{false};
std::atomic<bool> g_installed{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void OnStopSignal(int) {
  g_requested.store(true, std::memory_order_release);
  // The next one is not asked twice: it ends the process.
  struct sigaction standard = {};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  for (int signal : kStopSignals) sigaction(signal, &standard, nullptr);
}

}  // namespace

bool WatchStopRequests() {
  if (g_installed.exchange(true)) return true;
  struct sigaction action = {};
  action.sa_handler = &OnStopSignal;
  sigemptyset(&action.sa_mask);
  // Each stop signal is blocked while the handler runs, so one arriving meanwhile waits until the
  // default action is in place.
  for (int signal : kStopSignals) sigaddset(&action.sa_mask, signal);
  // Interrupted system calls are restarted where possible, so callers have to poll StopRequested
  // and cannot count on EINTR.
  action.sa_flags = SA_RESTART;
  for (int signal : kStopSignals) {
    if (sigaction(signal, &action, nullptr) != 0) {
      SetLastErrorFromErrno(errno);
      return false;
    }
  }
  return true;
}

bool StopRequested() { return g_requested.load(std::memory_order_acquire); }

}  // namespace platform
