// The busy indicator shown while files download: a tray icon with its
// tooltip and, optionally, a small always-on-top window with a marquee bar,
// all created and run by a UI thread of their own.
#pragma once

#include <cstdint>
#include <string>

#include "platform/process.h"

inline constexpr uint32_t kProgressWindowShow = 1;
inline constexpr uint32_t kProgressWindowMarquee = 2;
inline constexpr uint32_t kProgressWindowTray = 4;

class ProgressWindow {
 public:
  explicit ProgressWindow(uint32_t modeFlags);
  // Closes.
  ~ProgressWindow();
  ProgressWindow(const ProgressWindow&) = delete;
  ProgressWindow& operator=(const ProgressWindow&) = delete;

  // Starts the UI thread and returns at once. Called once per object.
  void Start(platform::ModuleHandle instance, const std::wstring& title);
  // Asks the UI thread to end and joins it. Owning thread only; any number
  // of times.
  void Close();

 private:
  uint32_t modeFlags_;
};
