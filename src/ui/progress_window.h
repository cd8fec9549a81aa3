// The busy indicator shown while files download: a tray icon with its
// tooltip and, optionally, a small always-on-top window with a marquee bar,
// all created and run by a UI thread of their own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "platform/process.h"
#include "platform/window_backend.h"

inline constexpr uint32_t kProgressWindowShow = 1;
inline constexpr uint32_t kProgressWindowMarquee = 2;
inline constexpr uint32_t kProgressWindowTray = 4;

inline constexpr int kProgressWindowWidth = 500;
inline constexpr int kProgressWindowHeight = 50;

// How long Close waits for the UI thread. A window system that answers at
// all creates and destroys these windows in milliseconds, also over a slow
// forwarded display; beyond this it has stopped answering, and the end of
// the run (which the launcher waits for) must not wait on it.
inline constexpr uint32_t kProgressWindowCloseWaitMs = 3000;
// After the wait the window system's calls are cut short; this long more
// for the thread to notice before it is left behind.
inline constexpr uint32_t kProgressWindowInterruptGraceMs = 500;

// Where the progress window sits on a screen of the given size: centred,
// the halves rounded toward zero (a screen smaller than the window gives
// negative coordinates).
platform::WindowRect ProgressWindowRect(platform::ScreenSize screen);

class ProgressWindow {
 public:
  explicit ProgressWindow(uint32_t modeFlags);
  // With a given window backend instead of the platform's.
  ProgressWindow(uint32_t modeFlags, std::unique_ptr<platform::WindowBackend> backend);
  // Closes.
  ~ProgressWindow();
  ProgressWindow(const ProgressWindow&) = delete;
  ProgressWindow& operator=(const ProgressWindow&) = delete;

  // Starts the UI thread and returns at once. Called once per object. When
  // the thread cannot be started the failure is logged and nothing is shown.
  void Start(platform::ModuleHandle instance, const std::wstring& title);
  // Asks the UI thread to end and joins it, waiting at most
  // kProgressWindowCloseWaitMs (plus the grace after interrupting the
  // window system). A thread that is still blocked then is logged once and
  // left behind: it keeps what it uses alive and ends with the process.
  // Owning thread only; any number of times.
  void Close();

  // Everything the UI thread uses, shared with it (defined in the .cc).
  struct UiState;

 private:
  std::shared_ptr<UiState> state_;
  std::thread uiThread_;
  bool leftBehind_ = false;
};
