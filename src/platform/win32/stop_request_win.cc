// Requests to end the run on Windows: the console's Ctrl-C, Ctrl-Break and
// close events, when the program has a console. The handler runs on a
// thread of the system's; it records the request and, as on POSIX, the
// first one gives the events back their default action, so a second ends
// the process. A GUI-subsystem program gets window messages instead: the
// session window (platform/win32/session_window.h) records WM_CLOSE,
// WM_QUERYENDSESSION and WM_ENDSESSION the same way.
#include "platform/stop_request.h"

#include <windows.h>

#include <atomic>

#include "platform/win32/session_window.h"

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

void OnSessionMessage() { g_stopRequested.store(true); }

}  // namespace

bool WatchStopRequests() {
  static const bool console = SetConsoleCtrlHandler(OnConsoleEvent, TRUE) != FALSE;
  static const bool window = StartSessionWindow(OnSessionMessage);
  return console && window;
}

bool StopRequested() { return g_stopRequested.load(); }

}  // namespace platform
