#include "platform/stop_request.h"

#include <cerrno>
#include <csignal>

#include <atomic>

#include "platform/last_error.h"

namespace platform {
namespace {

constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

std::atomic<bool> g_installed{false};

// Only async-signal-safe work: an atomic and clock_gettime.
void OnStopSignal(int) { RequestStop(); }

}  // namespace

bool WatchStopRequests() {
  if (g_installed.exchange(true)) return true;
  struct sigaction action = {};
  action.sa_handler = &OnStopSignal;
  sigemptyset(&action.sa_mask);
  for (int signal : kStopSignals) sigaddset(&action.sa_mask, signal);
  action.sa_flags = SA_RESTART;
  for (int signal : kStopSignals) {
    if (sigaction(signal, &action, nullptr) != 0) {
      SetLastErrorFromErrno(errno);
      return false;
    }
  }
  // A write to a closed pipe or socket fails with EPIPE where it is made.
  // Children get the default back (platform/process_spawn.h).
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  if (sigaction(SIGPIPE, &ignore, nullptr) != 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  return true;
}

}  // namespace platform
