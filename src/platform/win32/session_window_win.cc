#include "platform/win32/session_window.h"

#include <windows.h>

#include <atomic>
#include <thread>

namespace platform {
namespace {

std::atomic<void (*)()> g_onStop{nullptr};

void RequestStop() {
  void (*onStop)() = g_onStop.load();
  if (onStop != nullptr) onStop();
}

LRESULT CALLBACK SessionWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CLOSE:
      // The window stays until the process ends.
      RequestStop();
      return 0;
    case WM_QUERYENDSESSION:
      RequestStop();
      return TRUE;
    case WM_ENDSESSION:
      if (wParam != FALSE) {
        RequestStop();
        // The run stops in order on its main thread and the process ends,
        // taking this thread with it.
        Sleep(kEndSessionHoldMs);
      }
      return 0;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

// Creates the window and runs its message loop; `created` learns the
// outcome first.
void SessionThread(HANDLE created, std::atomic<DWORD>* error) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW windowClass = {};
  windowClass.cbSize = sizeof(windowClass);
  windowClass.lpfnWndProc = SessionWindowProcedure;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = kSessionWindowClass;
  HWND window = nullptr;
  if (RegisterClassExW(&windowClass) != 0) {
    window = CreateWindowExW(WS_EX_TOOLWINDOW, kSessionWindowClass, L"Patch Downloader", WS_OVERLAPPED, 0, 0, 0, 0,
                             nullptr, nullptr, instance, nullptr);
  }
  error->store(window != nullptr ? ERROR_SUCCESS : GetLastError());
  SetEvent(created);
  if (window == nullptr) return;
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

}  // namespace

bool StartSessionWindow(void (*onStop)()) {
  g_onStop.store(onStop);
  HANDLE created = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (created == nullptr) return false;
  // Shared with the thread, which may outlive a wait that gave up.
  static std::atomic<DWORD> error{ERROR_SUCCESS};
  bool started = false;
  try {
    std::thread(SessionThread, created, &error).detach();
    started = true;
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  }
  bool ok = started && WaitForSingleObject(created, 5000) == WAIT_OBJECT_0 && error.load() == ERROR_SUCCESS;
  if (started && !ok) SetLastError(error.load() != ERROR_SUCCESS ? error.load() : ERROR_TIMEOUT);
  // The thread sets the event before it could be closed only after a wait
  // that gave up; such an event is left to the process.
  if (!started || WaitForSingleObject(created, 0) == WAIT_OBJECT_0) CloseHandle(created);
  return ok;
}

}  // namespace platform
