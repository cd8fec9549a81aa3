// Requests to end the run on Windows: the console's Ctrl-C, Ctrl-Break and
// close events, when the program has a console. The handler runs on a
// thread of the system's; it records the request and, as on POSIX, the
// first one gives the events back their default action, so a second ends
// the process.
#include "platform/stop_request.h"

#include <windows.h>

#include <atomic>

namespace platform {
namespace {

std::atomic<bool> g_stopRequested{false};

BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
      if (g_stopRequested.exchange(true)) return FALSE;
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

bool WatchStopRequests() {
  static const bool installed = SetConsoleCtrlHandler(OnConsoleEvent, TRUE) != FALSE;
  return installed;
}

bool StopRequested() { return g_stopRequested.load(); }

}  // namespace platform
