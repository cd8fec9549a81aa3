// Requests to end the run on Windows: the console's Ctrl-C, Ctrl-Break and
// close events, when the program has a console. The handler runs on a
// thread of the system's and records the request; later events are taken
// as well, so none ends the process half-way through its stop. After the
// close event the system ends the process as soon as the handler returns:
// the handler holds it for the stop's bound, and the process ends sooner
// when its run is done. A GUI-subsystem program gets window messages
// instead: the session window (platform/win32/session_window.h) records
// WM_CLOSE, WM_QUERYENDSESSION and WM_ENDSESSION the same way.
#include "platform/stop_request.h"

#include <windows.h>

#include "platform/win32/session_window.h"

namespace platform {
namespace {

BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      RequestStop();
      return TRUE;
    case CTRL_CLOSE_EVENT:
      RequestStop();
      Sleep(kStopBoundMs);
      return TRUE;
    default:
      return FALSE;
  }
}

void OnSessionMessage() { RequestStop(); }

}  // namespace

bool WatchStopRequests() {
  static const bool console = SetConsoleCtrlHandler(OnConsoleEvent, TRUE) != FALSE;
  static const bool window = StartSessionWindow(OnSessionMessage);
  return console && window;
}

}  // namespace platform
