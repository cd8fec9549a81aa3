// The busy indicator shown while files download: a tray icon with its
// tooltip and, optionally, a small always-on-top window with a marquee bar,
// all created and run by a UI thread of their own.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/process.h"
#include "platform/window_backend.h"

inline constexpr uint32_t kProgressWindowShow = 1;
inline constexpr uint32_t kProgressWindowMarquee = 2;
inline constexpr uint32_t kProgressWindowTray = 4;

inline constexpr int kProgressWindowWidth = 500;
inline constexpr int kProgressWindowHeight = 50;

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
  // Asks the UI thread to end and joins it. Owning thread only; any number
  // of times.
  void Close();

 private:
  static void UiThreadEntry(ProgressWindow* window, platform::ModuleHandle instance, std::wstring title);
  void RunUiThread(platform::ModuleHandle instance, const std::wstring& title);
  bool CreateWindows(platform::ModuleHandle instance, const std::wstring& title);
  bool CreateTrayIcon(platform::ModuleHandle instance, const std::wstring& title);
  bool CreatePopup();

  std::unique_ptr<platform::WindowBackend> backend_;
  bool classRegistered_ = false;
  bool trayIconAdded_ = false;

  platform::WindowHandle progressBar_ = platform::kNoWindow;
  platform::WindowHandle popup_ = platform::kNoWindow;
  platform::ModuleHandle instance_ = nullptr;
  platform::WindowHandle ownerWindow_ = platform::kNoWindow;
  platform::TrayIconData trayData_;
  std::thread uiThread_;
  std::atomic<bool> closing_{false};
  uint32_t modeFlags_;
  // Makes window creation and Close exclusive, so a close request is never
  // lost: either Close finds a window to post to or the UI thread finds
  // `closing_` set and creates nothing.
  std::mutex lock_;
};
