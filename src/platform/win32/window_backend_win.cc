/*
 * Shows a tray icon and a small topmost popup with a progress bar through the Win32 API. The UI
 * thread calls Connect, registers the class, creates the windows, runs the message loop and ends
 * with Disconnect. Interrupt may come from another thread at any time: it sets a flag that makes
 * later creation steps refuse and posts WM_QUIT to end a running loop. Both windows share one
 * window procedure, and destroying either of them ends the loop as well.
 */
#include "platform/window_backend.h"

#include <windows.h>

#include <commctrl.h>
#include <shellapi.h>

#include <atomic>
#include <cstring>

namespace platform {
namespace {

// The full-size notification-icon record of 64-bit Windows.
static_assert(sizeof(NOTIFYICONDATAW) == 976);

constexpr DWORD kOwnerExStyle = WS_EX_TOOLWINDOW;                     // 0x80
constexpr DWORD kOwnerStyle = WS_OVERLAPPEDWINDOW;                    // 0x00CF0000
// The popup appears without taking the focus from the user's window, and the tool-window style
// keeps it off the taskbar.
constexpr DWORD kPopupExStyle = WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW;  // 0x08000080
constexpr DWORD kPopupStyle = WS_POPUP;                               // 0x80000000
constexpr DWORD kBarStyle = WS_CHILD | WS_VISIBLE;                    // 0x50000000
// With these flags SetWindowPos changes the stacking order and shows the window but ignores
// position and size: 0x01 + 0x02 + 0x10 + 0x40 = 0x53.
constexpr UINT kTopmostFlags = SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE | SWP_SHOWWINDOW;  // 0x53
static_assert(kPopupExStyle == 0x08000080 && kOwnerStyle == 0x00CF0000 && kBarStyle == 0x50000000);
static_assert(kTopmostFlags == 0x53 && PBM_SETMARQUEE == 0x040A && ICC_PROGRESS_CLASS == 0x20);

HWND AsWindow(WindowHandle window) { return reinterpret_cast<HWND>(window); }
WindowHandle AsHandle(HWND window) { return reinterpret_cast<WindowHandle>(window); }

// Shared by both windows: the creation parameter is kept as user data, and
// the destruction of either window ends the thread's message loop.
LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_NCCREATE: {
      const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
      // The default handling still has to run: it stores the window's title and returns the TRUE
      // without which creation stops.
      return DefWindowProcW(window, message, wParam, lParam);
    }
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    case WM_ERASEBKGND: {
      // The class has no brush; the popup's area around the bar gets the
      // dialog colour rather than whatever lay below it.
      RECT area;
      GetClientRect(window, &area);
      FillRect(reinterpret_cast<HDC>(wParam), &area, GetSysColorBrush(COLOR_BTNFACE));
      // Nonzero tells Windows that the background is done.
      return 1;
    }
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

// Builds the shell's record anew for each call. Adding and removing must get the same window and
// id, since the shell finds the icon by them.
NOTIFYICONDATAW ToNotifyIconData(const TrayIconData& data) {
  NOTIFYICONDATAW record = {};
  record.cbSize = sizeof(record);
  record.hWnd = AsWindow(data.window);
  record.uID = data.id;
  record.uFlags = data.flags;
  record.hIcon = reinterpret_cast<HICON>(data.icon);
  // A longer tip is cut to leave room for the terminator: one of exactly kTrayTipCapacity
  // characters loses its last.
  size_t length = data.tip.size() < kTrayTipCapacity - 1 ? data.tip.size() : kTrayTipCapacity - 1;
  std::memcpy(record.szTip, data.tip.data(), length * sizeof(wchar_t));
  record.szTip[length] = L'\0';
  static_assert(sizeof(record.guidItem) == sizeof(data.guid));
  std::memcpy(&record.guidItem, data.guid.data(), sizeof(record.guidItem));
  return record;
}

// RegisterClassExW, CreateWindowExW, Shell_NotifyIconW and GetMessageW, as
// the window backend's interface names them.
class Win32WindowBackend : public WindowBackend {
 public:
  Win32WindowBackend() = default;
  ~Win32WindowBackend() override = default;
  Win32WindowBackend(const Win32WindowBackend&) = delete;
  Win32WindowBackend& operator=(const Win32WindowBackend&) = delete;

  // The window system is part of the process; what is needed is the UI
  // thread's message queue, so that Interrupt can reach it.
  bool Connect() override {
    MSG message;
    PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
    // The thread id is published before the flag is read, while Interrupt sets the flag before it
    // reads the id. Whichever runs first, either Connect sees the flag or Interrupt finds a thread
    // to post to.
    uiThread_.store(GetCurrentThreadId());
    return !interrupted_.load();
  }

  // Windows left by an interrupted loop go, then the class, so that a later
  // window of the process can register it again.
  void Disconnect() override {
    // DestroyWindow works only on the thread that created the window, so this belongs on the UI
    // thread. IsWindow skips windows that WM_CLOSE has already destroyed, and the popup goes
    // before the window that owns it.
    for (HWND window : {popup_, owner_}) {
      if (window != nullptr && IsWindow(window)) DestroyWindow(window);
    }
    popup_ = owner_ = nullptr;
    if (registered_) UnregisterClassW(className_.c_str(), instance_);
    registered_ = false;
  }

  void Interrupt() override {
    // The flag is never cleared, so an interrupted backend stays unusable and a new run needs a
    // new object.
    interrupted_.store(true);
    DWORD thread = uiThread_.load();
    if (thread != 0) PostThreadMessageW(thread, WM_QUIT, 0, 0);
  }

  bool RegisterWindowClass(ModuleHandle instance, const std::wstring& className) override {
    if (interrupted_.load()) return false;
    // Kept for the later window creations and the unregistering, so this call has to come before
    // them.
    instance_ = static_cast<HINSTANCE>(const_cast<void*>(instance));
    className_ = className;
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = WindowProcedure;
    windowClass.hInstance = instance_;
    windowClass.lpszClassName = className_.c_str();
    registered_ = RegisterClassExW(&windowClass) != 0;
    if (registered_) return true;
    // The same class of an earlier window of this process whose thread has
    // not unregistered it yet serves as well; that thread's unregistering
    // then fails while our windows exist.
    WNDCLASSEXW existing = {};
    existing.cbSize = sizeof(existing);
    // A class of the same name counts only if it uses this window procedure. registered_ stays
    // false in that case, so Disconnect leaves the class to whoever registered it.
    return ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS &&
           GetClassInfoExW(instance_, className_.c_str(), &existing) && existing.lpfnWndProc == WindowProcedure;
  }

  WindowHandle CreateOwnerWindow(const std::wstring& className, const std::wstring& windowName) override {
    if (interrupted_.load()) return kNoWindow;
    // Created without WS_VISIBLE and not shown anywhere in this class; it serves as the popup's
    // owner and can receive messages.
    owner_ = CreateWindowExW(kOwnerExStyle, className.c_str(), windowName.c_str(), kOwnerStyle, CW_USEDEFAULT,
                             CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, instance_, this);
    return AsHandle(owner_);
  }

  IconHandle LoadIconResource(ModuleHandle instance, int id) override {
    HINSTANCE module = static_cast<HINSTANCE>(const_cast<void*>(instance));
    // LoadIconW returns a shared icon, which must not be destroyed by the caller.
    return reinterpret_cast<IconHandle>(LoadIconW(module, MAKEINTRESOURCEW(id)));
  }

  bool LoadStringResource(ModuleHandle instance, int id, std::wstring* text) override {
    HINSTANCE module = static_cast<HINSTANCE>(const_cast<void*>(instance));
    wchar_t buffer[kTrayTipCapacity] = {};
    // Text beyond the buffer is cut. A missing or empty string gives 0, and *text then keeps its
    // old value.
    int length = LoadStringW(module, static_cast<UINT>(id), buffer, static_cast<int>(kTrayTipCapacity));
    if (length <= 0) return false;
    text->assign(buffer, static_cast<size_t>(length));
    return true;
  }

  bool AddTrayIcon(const TrayIconData& data) override {
    if (interrupted_.load()) return false;
    NOTIFYICONDATAW record = ToNotifyIconData(data);
    return Shell_NotifyIconW(NIM_ADD, &record) != 0;
  }

  // Does not look at the interrupted flag, so the icon can still be taken away after an
  // interruption.
  void RemoveTrayIcon(const TrayIconData& data) override {
    NOTIFYICONDATAW record = ToNotifyIconData(data);
    Shell_NotifyIconW(NIM_DELETE, &record);
  }

  ScreenSize PrimaryScreenSize() override { return {GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)}; }

  WindowHandle CreatePopup(const std::wstring& className, WindowHandle owner, const WindowRect& rect) override {
    INITCOMMONCONTROLSEX controls = {};
    controls.dwSize = sizeof(controls);
    controls.dwICC = ICC_PROGRESS_CLASS;
    // Registers the progress bar's window class, which CreateProgressBar needs to exist.
    InitCommonControlsEx(&controls);
    if (interrupted_.load()) return kNoWindow;
    // Still hidden at this point, so the bar can be added before ShowPopup makes both visible.
    popup_ = CreateWindowExW(kPopupExStyle, className.c_str(), nullptr, kPopupStyle, rect.left, rect.top, rect.width,
                             rect.height, AsWindow(owner), nullptr, instance_, this);
    return AsHandle(popup_);
  }

  WindowHandle CreateProgressBar(WindowHandle popup, const WindowRect& rect, bool marquee) override {
    if (interrupted_.load()) return kNoWindow;
    // The marquee style has to be set here for StartMarquee to have an effect later.
    DWORD style = kBarStyle | (marquee ? PBS_MARQUEE : 0);
    return AsHandle(CreateWindowExW(0, PROGRESS_CLASSW, nullptr, style, rect.left, rect.top, rect.width, rect.height,
                                    AsWindow(popup), nullptr, instance_, nullptr));
  }

  void StartMarquee(WindowHandle bar, int intervalMs) override {
    // The 1 turns the animation on; the interval is the time between its steps in milliseconds.
    SendMessageW(AsWindow(bar), PBM_SETMARQUEE, 1, intervalMs);
  }

  void ShowPopup(WindowHandle popup) override {
    ShowWindow(AsWindow(popup), SW_SHOW);
    // Paints at once, without waiting for the message loop to start.
    UpdateWindow(AsWindow(popup));
    SetWindowPos(AsWindow(popup), HWND_TOPMOST, 0, 0, 0, 0, kTopmostFlags);
  }

  void RunMessageLoop() override {
    MSG message;
    for (;;) {
      BOOL result = GetMessageW(&message, nullptr, 0, 0);
      // GetMessageW has three outcomes: 0 for WM_QUIT, -1 for an error and anything else for a
      // message. Testing for zero alone would keep looping on an error with no valid message.
      if (result == 0 || result == -1) break;
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }

  // Posting works from any thread, unlike DestroyWindow. The default handling of WM_CLOSE destroys
  // the window on its own thread, WM_DESTROY then posts the quit message, and RunMessageLoop
  // returns.
  void PostClose(WindowHandle window) override { PostMessageW(AsWindow(window), WM_CLOSE, 0, 0); }

 private:
  HINSTANCE instance_ = nullptr;
  std::wstring className_;
  // True only if this object registered the class itself and so has to unregister it.
  bool registered_ = false;
  HWND owner_ = nullptr;
  HWND popup_ = nullptr;
  // Zero until Connect has run; Interrupt then has no thread to post to and sets only the flag.
  std::atomic<DWORD> uiThread_{0};
  std::atomic<bool> interrupted_{false};
};

}  // namespace

std::unique_ptr<WindowBackend> CreateWindowBackend() { return std::make_unique<Win32WindowBackend>(); }

}  // namespace platform
