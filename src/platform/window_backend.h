// The windowing service behind the progress window: one window class, a
// hidden owner window that holds the notification-area (tray) icon, a
// borderless always-on-top popup with a marquee progress bar, and the
// thread's message loop.
//
// Threading: everything except PostClose and Interrupt is called on the UI
// thread that created the backend's windows. PostClose may be called from
// any thread while the UI thread runs (or is about to run) RunMessageLoop;
// Interrupt from any thread at any time.
//
// Windows: the Win32 calls themselves. RegisterClassExW (size, window
// procedure, instance and name only; unregistered when the backend goes),
// CreateWindowExW for the owner (WS_EX_TOOLWINDOW, WS_OVERLAPPEDWINDOW,
// default position), the popup (WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW,
// WS_POPUP) and the msctls_progress32 bar after InitCommonControlsEx
// (ICC_PROGRESS_CLASS); PBM_SETMARQUEE, ShowWindow, UpdateWindow and
// SetWindowPos(HWND_TOPMOST, 0x53); Shell_NotifyIconW with the 976-byte
// NOTIFYICONDATAW; LoadIconW/LoadStringW; PostMessageW(WM_CLOSE) and
// GetMessageW. WM_DESTROY of either window posts the quit message. Connect
// and Disconnect have nothing to do there; Interrupt posts WM_QUIT to the
// UI thread.
//
// Linux: an Xlib implementation. The display is opened by Connect; when
// DISPLAY is unset or unreachable Connect and every creation call fail and
// nothing is logged. A server that stops answering (stopped, or a stalled
// forwarded display) blocks the UI thread's calls until Interrupt shuts the
// connection down; a connection that never completes blocks Connect for
// good, which is why Connect runs outside the window lock. The tray icon is
// a StatusNotifierItem on the session bus when a watcher takes it, else an
// XEmbed icon docked with the owner of _NET_SYSTEM_TRAY_S0 (AddTrayIcon
// fails when neither is there; a watcher that comes later still gets the
// item). The XEmbed window carries the tooltip as WM_NAME and _NET_WM_NAME
// and shows it, in UTF-8, in a small tooltip window on hover. Every window has the WM_CLASS class of
// the registered class name. Losing the X connection ends the message loop
// instead of the process.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/process.h"

namespace platform {

// Opaque window handle; 0 is "no window".
using WindowHandle = uintptr_t;
inline constexpr WindowHandle kNoWindow = 0;

// Opaque handle of a loaded icon resource; 0 is "no icon".
using IconHandle = uintptr_t;
inline constexpr IconHandle kNoIcon = 0;

struct WindowRect {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
};

struct ScreenSize {
  int width = 0;
  int height = 0;
};

// Tooltips hold at most this many characters plus the terminator.
inline constexpr size_t kTrayTipCapacity = 128;

// The tray icon record handed to the shell.
struct TrayIconData {
  WindowHandle window = kNoWindow;   // the owner window the icon belongs to
  uint32_t id = 0;
  uint32_t flags = 0;                // icon + tip + GUID on Win32
  std::array<uint8_t, 16> guid{};    // fixed identity of this program's icon
  IconHandle icon = kNoIcon;
  std::wstring tip;                  // at most kTrayTipCapacity - 1 characters
};

class WindowBackend {
 public:
  virtual ~WindowBackend() = default;

  // Opens the connection to the window system; the UI thread's first call.
  // It may block for as long as the system takes to answer, so callers make
  // it holding no lock that another thread waits for. False without one.
  virtual bool Connect() = 0;
  // Destroys what is left and closes the connection; the UI thread's last
  // call. Never blocks on a connection that was interrupted or lost.
  virtual void Disconnect() = 0;
  // Any thread: a call of the UI thread that waits on the window system
  // returns soon and later ones fail, so the thread can end; the message
  // loop ends. Connect itself cannot be cut short.
  virtual void Interrupt() = 0;

  // Registers the window class serving every window of this backend.
  virtual bool RegisterWindowClass(ModuleHandle instance, const std::wstring& className) = 0;
  // The never-shown window that owns the tray icon. kNoWindow on failure.
  virtual WindowHandle CreateOwnerWindow(const std::wstring& className, const std::wstring& windowName) = 0;

  // Resources compiled into the executable: icon `id` and string `id`.
  virtual IconHandle LoadIconResource(ModuleHandle instance, int id) = 0;
  // False when the string does not exist.
  virtual bool LoadStringResource(ModuleHandle instance, int id, std::wstring* text) = 0;

  // False when no notification area accepts the icon.
  virtual bool AddTrayIcon(const TrayIconData& data) = 0;
  virtual void RemoveTrayIcon(const TrayIconData& data) = 0;

  // The primary screen in pixels; zero size without a display.
  virtual ScreenSize PrimaryScreenSize() = 0;
  // A borderless, non-activating popup owned by `owner` (may be kNoWindow).
  // Not shown yet. kNoWindow on failure.
  virtual WindowHandle CreatePopup(const std::wstring& className, WindowHandle owner, const WindowRect& rect) = 0;
  // A visible progress-bar child of `popup`; `marquee` selects the
  // indeterminate style. kNoWindow on failure.
  virtual WindowHandle CreateProgressBar(WindowHandle popup, const WindowRect& rect, bool marquee) = 0;
  // Animates a marquee bar every `intervalMs`; a bar without the marquee
  // style ignores it.
  virtual void StartMarquee(WindowHandle bar, int intervalMs) = 0;
  // Shows the popup without activating it and keeps it above other windows.
  virtual void ShowPopup(WindowHandle popup) = 0;

  // Runs until a close request destroys the window it was posted to, or any
  // window of this backend is destroyed. Every window is gone afterwards.
  virtual void RunMessageLoop() = 0;
  // Posts a close request to `window`. Any thread.
  virtual void PostClose(WindowHandle window) = 0;
};

// The backend of this platform.
std::unique_ptr<WindowBackend> CreateWindowBackend();

}  // namespace platform
