#include "ui/progress_window.h"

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

std::wstring CutToTip(const std::wstring& text) { return text.substr(0, platform::kTrayTipCapacity - 1); }

}  // namespace

platform::WindowRect ProgressWindowRect(platform::ScreenSize screen) {
  return {(screen.width - kProgressWindowWidth) / 2, (screen.height - kProgressWindowHeight) / 2,
          kProgressWindowWidth, kProgressWindowHeight};
}

ProgressWindow::ProgressWindow(uint32_t modeFlags) : ProgressWindow(modeFlags, platform::CreateWindowBackend()) {}

ProgressWindow::ProgressWindow(uint32_t modeFlags, std::unique_ptr<platform::WindowBackend> backend)
    : backend_(std::move(backend)), modeFlags_(modeFlags) {}

ProgressWindow::~ProgressWindow() { Close(); }

void ProgressWindow::Start(platform::ModuleHandle instance, const std::wstring& title) {
  if (uiThread_.joinable() || backend_ == nullptr) return;
  try {
    uiThread_ = std::thread(&ProgressWindow::UiThreadEntry, this, instance, title);
  } catch (const std::system_error& error) {
    Log(LOG_ERROR, LOG_WINDOW, "Failed to start the UI thread: %s", error.what());
  }
}

// The one place the UI thread begins; per-thread set-up that every thread
// of the program needs goes first here.
void ProgressWindow::UiThreadEntry(ProgressWindow* window, platform::ModuleHandle instance, std::wstring title) {
  // The crash hooks run on it, so a fault on this thread is still reported.
  platform::InstallAlternateSignalStack();
  window->RunUiThread(instance, title);
}

void ProgressWindow::RunUiThread(platform::ModuleHandle instance, const std::wstring& title) {
  bool created = false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    created = CreateWindows(instance, title);
    if (!created && trayIconAdded_) {
      // Nothing else of ours would ever take the icon out of the tray.
      backend_->RemoveTrayIcon(trayData_);
      trayIconAdded_ = false;
    }
  }
  if (!created) return;
  backend_->RunMessageLoop();
  if (trayIconAdded_) {
    backend_->RemoveTrayIcon(trayData_);
    trayIconAdded_ = false;
  }
}

bool ProgressWindow::CreateWindows(platform::ModuleHandle instance, const std::wstring& title) {
  if (closing_.load()) return false;
  instance_ = instance;
  if ((modeFlags_ & kProgressWindowTray) != 0 && !CreateTrayIcon(instance, title)) return false;
  if ((modeFlags_ & kProgressWindowShow) != 0 && !CreatePopup()) return false;
  // Without any window there is nothing to run a loop for or to close.
  return ownerWindow_ != platform::kNoWindow || popup_ != platform::kNoWindow;
}

bool ProgressWindow::CreateTrayIcon(platform::ModuleHandle instance, const std::wstring& title) {
  if (!backend_->RegisterWindowClass(instance, kWindowClassName)) return false;
  classRegistered_ = true;
  ownerWindow_ = backend_->CreateOwnerWindow(kWindowClassName, kWindowClassName);
  if (ownerWindow_ == platform::kNoWindow) return false;

  trayData_ = platform::TrayIconData{};
  trayData_.window = ownerWindow_;
  trayData_.id = 0;
  trayData_.flags = kTrayFlags;
  trayData_.guid = kTrayIconGuid;
  trayData_.icon = backend_->LoadIconResource(instance, kTrayIconResource);
  std::wstring tip;
  if (!backend_->LoadStringResource(instance, kTooltipResource, &tip)) tip = title;
  trayData_.tip = CutToTip(tip);

  if (backend_->AddTrayIcon(trayData_)) {
    trayIconAdded_ = true;
  } else {
    Log(LOG_ERROR, LOG_WINDOW, "Failed to add tray icon");
  }
  return true;
}

bool ProgressWindow::CreatePopup() {
  // The class serves both windows; a popup without the tray still needs it.
  if (!classRegistered_) {
    if (!backend_->RegisterWindowClass(instance_, kWindowClassName)) return false;
    classRegistered_ = true;
  }
  platform::WindowRect rect = ProgressWindowRect(backend_->PrimaryScreenSize());
  popup_ = backend_->CreatePopup(kWindowClassName, ownerWindow_, rect);
  if (popup_ == platform::kNoWindow) return false;
  progressBar_ = backend_->CreateProgressBar(popup_, kBarRect, (modeFlags_ & kProgressWindowMarquee) != 0);
  if (progressBar_ == platform::kNoWindow) return false;
  backend_->StartMarquee(progressBar_, kMarqueeIntervalMs);
  backend_->ShowPopup(popup_);
  return true;
}

void ProgressWindow::Close() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    closing_.exchange(true);
    // Without the tray there is no owner window; the popup then takes the
    // request so the loop still ends.
    if (ownerWindow_ != platform::kNoWindow) {
      backend_->PostClose(ownerWindow_);
    } else if (popup_ != platform::kNoWindow) {
      backend_->PostClose(popup_);
    }
  }
  if (uiThread_.joinable()) uiThread_.join();
  ownerWindow_ = platform::kNoWindow;
  popup_ = platform::kNoWindow;
  progressBar_ = platform::kNoWindow;
}
