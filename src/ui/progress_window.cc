#include "ui/progress_window.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <utility>

#include "log/log.h"
#include "platform/signal_stack.h"

namespace {

constexpr wchar_t kWindowClassName[] = L"Downloader";
constexpr int kTrayIconResource = 101;
constexpr int kTooltipResource = 104;
constexpr uint32_t kTrayFlags = 0x26;  // icon + tip + GUID
constexpr int kMarqueeIntervalMs = 30;
constexpr platform::WindowRect kBarRect = {50, 15, 450, 20};

// Identity of this program's tray icon.
constexpr std::array<uint8_t, 16> kTrayIconGuid = {0x5b, 0x1f, 0x7a, 0x52, 0x3c, 0x9e, 0x4d, 0x1a,
                                                   0x9f, 0x0b, 0x6e, 0x2a, 0x8c, 0x4d, 0x71, 0xb3};

using Clock = std::chrono::steady_clock;

std::wstring CutToTip(const std::wstring& text) { return text.substr(0, platform::kTrayTipCapacity - 1); }

}  // namespace

// Shared by the object and its UI thread, so that a thread Close had to
// leave behind never touches a destroyed object.
struct ProgressWindow::UiState {
  UiState(uint32_t flags, std::unique_ptr<platform::WindowBackend> windowBackend)
      : backend(std::move(windowBackend)), modeFlags(flags) {}

  std::unique_ptr<platform::WindowBackend> backend;
  bool classRegistered = false;
  bool trayIconAdded = false;

  platform::WindowHandle progressBar = platform::kNoWindow;
  platform::WindowHandle popup = platform::kNoWindow;
  platform::ModuleHandle instance = nullptr;
  platform::WindowHandle ownerWindow = platform::kNoWindow;
  platform::TrayIconData trayData;
  std::atomic<bool> closing{false};
  uint32_t modeFlags;
  // Makes window creation and Close exclusive, so a close request is never
  // lost: either Close finds a window to post to or the UI thread finds
  // `closing` set and creates nothing. Timed, so that Close cannot wait for
  // ever on a creation stuck in the window system.
  std::timed_mutex lock;

  // Set by the UI thread when it is done with everything here.
  std::mutex doneLock;
  std::condition_variable doneChanged;
  bool done = false;
};

namespace {

using UiState = ProgressWindow::UiState;

bool CreateTrayIcon(UiState& s, platform::ModuleHandle instance, const std::wstring& title) {
  if (!s.backend->RegisterWindowClass(instance, kWindowClassName)) return false;
  s.classRegistered = true;
  s.ownerWindow = s.backend->CreateOwnerWindow(kWindowClassName, kWindowClassName);
  if (s.ownerWindow == platform::kNoWindow) return false;

  s.trayData = platform::TrayIconData{};
  s.trayData.window = s.ownerWindow;
  s.trayData.id = 0;
  s.trayData.flags = kTrayFlags;
  s.trayData.guid = kTrayIconGuid;
  s.trayData.icon = s.backend->LoadIconResource(instance, kTrayIconResource);
  std::wstring tip;
  if (!s.backend->LoadStringResource(instance, kTooltipResource, &tip)) tip = title;
  s.trayData.tip = CutToTip(tip);

  if (s.backend->AddTrayIcon(s.trayData)) {
    s.trayIconAdded = true;
  } else if (!s.closing.load()) {
    // Creation only meets `closing` set when Close gave up waiting for it:
    // the run may be closing its log by now, and the refusal no longer
    // matters.
    Log(LOG_ERROR, LOG_WINDOW, "Failed to add tray icon");
  }
  return true;
}

bool CreatePopup(UiState& s) {
  // The class serves both windows; a popup without the tray still needs it.
  if (!s.classRegistered) {
    if (!s.backend->RegisterWindowClass(s.instance, kWindowClassName)) return false;
    s.classRegistered = true;
  }
  platform::WindowRect rect = ProgressWindowRect(s.backend->PrimaryScreenSize());
  s.popup = s.backend->CreatePopup(kWindowClassName, s.ownerWindow, rect);
  if (s.popup == platform::kNoWindow) return false;
  s.progressBar = s.backend->CreateProgressBar(s.popup, kBarRect, (s.modeFlags & kProgressWindowMarquee) != 0);
  if (s.progressBar == platform::kNoWindow) return false;
  s.backend->StartMarquee(s.progressBar, kMarqueeIntervalMs);
  s.backend->ShowPopup(s.popup);
  return true;
}

// Caller holds `s.lock`.
bool CreateWindows(UiState& s, platform::ModuleHandle instance, const std::wstring& title) {
  if (s.closing.load()) return false;
  s.instance = instance;
  if ((s.modeFlags & kProgressWindowTray) != 0 && !CreateTrayIcon(s, instance, title)) return false;
  if ((s.modeFlags & kProgressWindowShow) != 0 && !CreatePopup(s)) return false;
  // Without any window there is nothing to run a loop for or to close.
  return s.ownerWindow != platform::kNoWindow || s.popup != platform::kNoWindow;
}

void RunUiThread(UiState& s, platform::ModuleHandle instance, const std::wstring& title) {
  if ((s.modeFlags & (kProgressWindowTray | kProgressWindowShow)) == 0 || s.closing.load()) return;
  // Reaching the window system may take for ever; no lock is held for it.
  if (!s.backend->Connect()) {
    s.backend->Disconnect();
    return;
  }
  bool created = false;
  {
    std::lock_guard<std::timed_mutex> guard(s.lock);
    created = CreateWindows(s, instance, title);
    if (!created && s.trayIconAdded) {
      // Nothing else of ours would ever take the icon out of the tray.
      s.backend->RemoveTrayIcon(s.trayData);
      s.trayIconAdded = false;
    }
  }
  if (created) {
    s.backend->RunMessageLoop();
    if (s.trayIconAdded) {
      s.backend->RemoveTrayIcon(s.trayData);
      s.trayIconAdded = false;
    }
  }
  s.backend->Disconnect();
}

// The one place the UI thread begins; per-thread set-up that every thread
// of the program needs goes first here.
void UiThreadEntry(std::shared_ptr<UiState> state, platform::ModuleHandle instance, std::wstring title) {
  // The crash hooks run on it, so a fault on this thread is still reported.
  platform::InstallAlternateSignalStack();
  RunUiThread(*state, instance, title);
  std::lock_guard<std::mutex> guard(state->doneLock);
  state->done = true;
  state->doneChanged.notify_all();
}

bool WaitUntilDone(UiState& s, Clock::time_point deadline) {
  std::unique_lock<std::mutex> guard(s.doneLock);
  return s.doneChanged.wait_until(guard, deadline, [&] { return s.done; });
}

}  // namespace

platform::WindowRect ProgressWindowRect(platform::ScreenSize screen) {
  return {(screen.width - kProgressWindowWidth) / 2, (screen.height - kProgressWindowHeight) / 2,
          kProgressWindowWidth, kProgressWindowHeight};
}

ProgressWindow::ProgressWindow(uint32_t modeFlags) : ProgressWindow(modeFlags, platform::CreateWindowBackend()) {}

ProgressWindow::ProgressWindow(uint32_t modeFlags, std::unique_ptr<platform::WindowBackend> backend)
    : state_(std::make_shared<UiState>(modeFlags, std::move(backend))) {}

ProgressWindow::~ProgressWindow() { Close(); }

void ProgressWindow::Start(platform::ModuleHandle instance, const std::wstring& title) {
  if (uiThread_.joinable() || leftBehind_ || state_->backend == nullptr) return;
  try {
    uiThread_ = std::thread(UiThreadEntry, state_, instance, title);
  } catch (const std::system_error& error) {
    Log(LOG_ERROR, LOG_WINDOW, "Failed to start the UI thread: %s", error.what());
  }
}

void ProgressWindow::Close() {
  // A thread already left behind may hold the lock for ever.
  if (leftBehind_) return;
  UiState& s = *state_;
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kProgressWindowCloseWaitMs);
  if (s.lock.try_lock_until(deadline)) {
    s.closing.exchange(true);
    // Without the tray there is no owner window; the popup then takes the
    // request so the loop still ends.
    if (s.ownerWindow != platform::kNoWindow) {
      s.backend->PostClose(s.ownerWindow);
    } else if (s.popup != platform::kNoWindow) {
      s.backend->PostClose(s.popup);
    }
    s.lock.unlock();
  } else {
    // Creation is stuck in the window system; whenever it comes back it
    // finds `closing` set, and the interruption below ends its loop anyway.
    s.closing.store(true);
  }
  if (!uiThread_.joinable()) return;
  if (!WaitUntilDone(s, deadline)) {
    Log(LOG_WARNING, LOG_WINDOW, "The window system did not let the UI thread end within %u ms; closing without it",
        kProgressWindowCloseWaitMs);
    s.backend->Interrupt();
    if (!WaitUntilDone(s, Clock::now() + std::chrono::milliseconds(kProgressWindowInterruptGraceMs))) {
      uiThread_.detach();
      leftBehind_ = true;
      return;
    }
  }
  uiThread_.join();
  s.ownerWindow = platform::kNoWindow;
  s.popup = platform::kNoWindow;
  s.progressBar = platform::kNoWindow;
}
