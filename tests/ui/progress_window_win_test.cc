// The progress window and the notification icon on Windows (under Wine:
// Wine's X11 driver on the test X server), seen from the outside through
// the window manager's view of every window, the screen's pixels and the
// shell's tray window.
//
// "Not activated" is not asserted: without a window manager the X server
// gives the popup the input focus, so Windows' foreground window is the
// popup there whatever its styles say. What the popup's styles and the
// position flags ask for is checked instead.
#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>
// The platform layer's name, not the A/W macro of <windows.h>.
#undef SetCurrentDirectory

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "log/text.h"
#include "platform/process.h"
#include "support/wait_until.h"
#include "support/window_log_capture.h"
#include "ui/progress_window.h"

namespace fs = std::filesystem;

namespace {

const auto* const kLogEnvironment = ::testing::AddGlobalTestEnvironment(new WindowLogCapture);

// The tooltip of string resource 104 and a colour of icon 101 (res/).
constexpr wchar_t kTooltip[] = L"Patch Downloader";
constexpr uint32_t kIconBlue = 0x2A7BDE;

// One window test at a time on the shared desktop: they move the mouse and
// look at the one tray.
class DesktopLock {
 public:
  DesktopLock() : mutex_(CreateMutexW(nullptr, FALSE, L"vexTest-window-desktop")) {
    if (mutex_ != nullptr) WaitForSingleObject(mutex_, 120000);
  }
  ~DesktopLock() {
    if (mutex_ == nullptr) return;
    ReleaseMutex(mutex_);
    CloseHandle(mutex_);
  }
  DesktopLock(const DesktopLock&) = delete;
  DesktopLock& operator=(const DesktopLock&) = delete;

 private:
  HANDLE mutex_;
};

std::wstring ClassOf(HWND window) {
  wchar_t name[128] = {};
  GetClassNameW(window, name, 128);
  return name;
}

std::wstring TextOf(HWND window) {
  wchar_t text[256] = {};
  DWORD_PTR ignored = 0;
  SendMessageTimeoutW(window, WM_GETTEXT, 256, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 1000, &ignored);
  return text;
}

struct WindowSearch {
  std::wstring className;
  DWORD pid = 0;  // 0: any process
  std::vector<HWND> found;
};

BOOL CALLBACK Collect(HWND window, LPARAM param) {
  auto* search = reinterpret_cast<WindowSearch*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  if ((search->pid == 0 || pid == search->pid) && ClassOf(window) == search->className) search->found.push_back(window);
  return TRUE;
}

// Top-level windows of `className` (of this process when `ours`).
std::vector<HWND> TopLevelWindows(const std::wstring& className, bool ours) {
  WindowSearch search;
  search.className = className;
  search.pid = ours ? GetCurrentProcessId() : 0;
  EnumWindows(Collect, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

std::vector<HWND> ChildWindows(HWND parent, const std::wstring& className) {
  WindowSearch search;
  search.className = className;
  EnumChildWindows(parent, Collect, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// The icons of the shell's tray: Wine's own tray window holds one child
// window per icon.
std::set<HWND> TrayIcons() {
  std::set<HWND> icons;
  for (HWND tray : TopLevelWindows(L"__winex11_standalone_tray", false)) {
    for (HWND icon : ChildWindows(tray, L"__winex11_tray_icon")) icons.insert(icon);
  }
  return icons;
}

struct Capture {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;  // 0x00RRGGBB, top row first
};

Capture CaptureScreen(const RECT& area) {
  Capture capture;
  capture.width = area.right - area.left;
  capture.height = area.bottom - area.top;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = capture.width;
  info.bmiHeader.biHeight = -capture.height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap != nullptr) {
    HGDIOBJ previous = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, capture.width, capture.height, screen, area.left, area.top, SRCCOPY);
    GdiFlush();
    const auto* p = static_cast<const uint32_t*>(bits);
    capture.pixels.assign(p, p + static_cast<size_t>(capture.width) * capture.height);
    for (uint32_t& pixel : capture.pixels) pixel &= 0xFFFFFF;
    SelectObject(memory, previous);
    DeleteObject(bitmap);
  }
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return capture;
}

// A 24-bit BMP of the capture in the build folder (the test program's
// folder is its bin/).
void SaveScreenshot(const Capture& capture, const std::string& name) {
  fs::path folder = fs::path(platform::ExecutablePath(32768)).parent_path().parent_path() / L"screenshots";
  std::error_code error;
  fs::create_directories(folder, error);
  std::FILE* out = _wfopen((folder / ToWide(name)).c_str(), L"wb");
  ASSERT_NE(out, nullptr) << name;
  uint32_t row = (static_cast<uint32_t>(capture.width) * 3 + 3) & ~3u;
  uint32_t imageSize = row * static_cast<uint32_t>(capture.height);
  BITMAPFILEHEADER file = {};
  file.bfType = 0x4D42;
  file.bfOffBits = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER);
  file.bfSize = file.bfOffBits + imageSize;
  BITMAPINFOHEADER header = {};
  header.biSize = sizeof(header);
  header.biWidth = capture.width;
  header.biHeight = -capture.height;
  header.biPlanes = 1;
  header.biBitCount = 24;
  header.biSizeImage = imageSize;
  std::fwrite(&file, sizeof file, 1, out);
  std::fwrite(&header, sizeof header, 1, out);
  std::vector<uint8_t> line(row, 0);
  for (int y = 0; y < capture.height; ++y) {
    for (int x = 0; x < capture.width; ++x) {
      uint32_t pixel = capture.pixels[static_cast<size_t>(y) * capture.width + x];
      line[x * 3] = pixel & 0xFF;
      line[x * 3 + 1] = (pixel >> 8) & 0xFF;
      line[x * 3 + 2] = (pixel >> 16) & 0xFF;
    }
    std::fwrite(line.data(), 1, line.size(), out);
  }
  std::fclose(out);
}

size_t CountPixels(const Capture& capture, uint32_t colour) {
  size_t n = 0;
  for (uint32_t pixel : capture.pixels) n += pixel == colour;
  return n;
}

class ProgressWindowWin : public ::testing::Test {
 protected:
  void SetUp() override {
    lock_ = std::make_unique<DesktopLock>();
    ASSERT_GT(GetSystemMetrics(SM_CXSCREEN), 0) << "no display: the test X server of the runner is not reachable";
    iconsBefore_ = TrayIcons();
  }

  void TearDown() override {
    window_.reset();
    lock_.reset();
  }

  // The title only stands in for a missing string 104: another text here
  // shows which one the tray got.
  void Open(uint32_t flags) {
    window_ = std::make_unique<ProgressWindow>(flags);
    window_->Start(platform::CurrentModule(), L"Title of the run");
  }

  // The tray icons added since the test began.
  std::vector<HWND> NewTrayIcons() {
    std::vector<HWND> added;
    for (HWND icon : TrayIcons()) {
      if (iconsBefore_.count(icon) == 0) added.push_back(icon);
    }
    return added;
  }

  // The tooltip the shell shows while the mouse rests on `icon`. The tip
  // appears once the mouse has stopped for its delay, so it moves only
  // when a try gave nothing.
  std::wstring TooltipOf(HWND icon) {
    RECT area;
    GetWindowRect(icon, &area);
    int x = (area.left + area.right) / 2;
    int y = (area.top + area.bottom) / 2;
    std::wstring shown;
    for (int attempt = 0; attempt < 4 && shown.empty(); ++attempt) {
      SetCursorPos(x - 2, y - 2);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      SetCursorPos(x, y);
      WaitUntil(2000, [&] {
        for (HWND tip : TopLevelWindows(TOOLTIPS_CLASSW, false)) {
          if (IsWindowVisible(tip)) shown = TextOf(tip);
        }
        return !shown.empty();
      });
    }
    SetCursorPos(0, 0);
    return shown;
  }

  std::unique_ptr<DesktopLock> lock_;
  std::set<HWND> iconsBefore_;
  std::unique_ptr<ProgressWindow> window_;
};

TEST_F(ProgressWindowWin, VisibleModeShowsACentredTopmostPopupWithAMovingMarquee) {
  Open(kProgressWindowShow | kProgressWindowMarquee | kProgressWindowTray);
  // Shown first, then made topmost.
  HWND popup = nullptr;
  ASSERT_TRUE(WaitUntil(10000, [&] {
    for (HWND window : TopLevelWindows(L"Downloader", true)) {
      if (IsWindowVisible(window) && (GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0) popup = window;
    }
    return popup != nullptr;
  })) << "no visible topmost window of ours";

  // Centred on the primary screen, 500 x 50, no border, no caption.
  int screenWidth = GetSystemMetrics(SM_CXSCREEN);
  int screenHeight = GetSystemMetrics(SM_CYSCREEN);
  RECT rect;
  GetWindowRect(popup, &rect);
  EXPECT_EQ(rect.left, (screenWidth - 500) / 2);
  EXPECT_EQ(rect.top, (screenHeight - 50) / 2);
  EXPECT_EQ(rect.right - rect.left, 500);
  EXPECT_EQ(rect.bottom - rect.top, 50);
  LONG style = GetWindowLongW(popup, GWL_STYLE);
  LONG exStyle = GetWindowLongW(popup, GWL_EXSTYLE);
  EXPECT_NE(style & WS_POPUP, 0);
  EXPECT_EQ(style & (WS_CAPTION | WS_BORDER | WS_THICKFRAME), 0);
  EXPECT_NE(exStyle & WS_EX_NOACTIVATE, 0);
  EXPECT_NE(exStyle & WS_EX_TOOLWINDOW, 0);
  EXPECT_EQ(TextOf(popup), L"");

  // Owned by the hidden owner window, which is never shown.
  HWND owner = GetWindow(popup, GW_OWNER);
  ASSERT_NE(owner, nullptr);
  EXPECT_EQ(ClassOf(owner), L"Downloader");
  EXPECT_EQ(TextOf(owner), L"Downloader");
  EXPECT_FALSE(IsWindowVisible(owner));
  EXPECT_NE(GetWindowLongW(owner, GWL_EXSTYLE) & WS_EX_TOOLWINDOW, 0);

  // The marquee bar at 50, 15 inside it, 450 x 20.
  std::vector<HWND> bars = ChildWindows(popup, PROGRESS_CLASSW);
  ASSERT_EQ(bars.size(), 1u);
  RECT bar;
  GetWindowRect(bars[0], &bar);
  EXPECT_EQ(bar.left - rect.left, 50);
  EXPECT_EQ(bar.top - rect.top, 15);
  EXPECT_EQ(bar.right - bar.left, 450);
  EXPECT_EQ(bar.bottom - bar.top, 20);
  EXPECT_NE(GetWindowLongW(bars[0], GWL_STYLE) & PBS_MARQUEE, 0);

  // The control animates by itself: two screenshots differ in the bar.
  Capture first = CaptureScreen(rect);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  Capture second = CaptureScreen(rect);
  SaveScreenshot(first, "progress_window_1.bmp");
  SaveScreenshot(second, "progress_window_2.bmp");
  ASSERT_EQ(first.pixels.size(), second.pixels.size());
  size_t changed = 0;
  for (size_t i = 0; i < first.pixels.size(); ++i) changed += first.pixels[i] != second.pixels[i];
  EXPECT_GT(changed, 0u) << "the marquee did not move";
  // Everything that changed lies inside the bar.
  for (int y = 0; y < first.height; ++y) {
    for (int x = 0; x < first.width; ++x) {
      size_t i = static_cast<size_t>(y) * first.width + x;
      if (first.pixels[i] == second.pixels[i]) continue;
      EXPECT_TRUE(x >= 50 && x < 500 && y >= 15 && y < 35) << x << "," << y;
    }
  }

  window_->Close();
  EXPECT_TRUE(TopLevelWindows(L"Downloader", true).empty());
  EXPECT_TRUE(WaitUntil(5000, [&] { return NewTrayIcons().empty(); }));
}

TEST_F(ProgressWindowWin, TrayIconCarriesIcon101AndTooltip104) {
  Open(kProgressWindowTray);
  std::vector<HWND> added;
  ASSERT_TRUE(WaitUntil(10000, [&] {
    added = NewTrayIcons();
    return !added.empty();
  })) << "no icon reached the shell's tray";
  ASSERT_EQ(added.size(), 1u);
  // No window of ours is visible in tray-only mode.
  for (HWND window : TopLevelWindows(L"Downloader", true)) EXPECT_FALSE(IsWindowVisible(window));

  // The tray paints the icon a moment after it docked it.
  RECT area;
  GetWindowRect(added[0], &area);
  Capture icon;
  bool painted = WaitUntil(5000, [&] {
    icon = CaptureScreen(area);
    return CountPixels(icon, kIconBlue) > 0;
  });
  SaveScreenshot(icon, "tray_icon.bmp");
  EXPECT_TRUE(painted) << "icon 101 is not what the tray shows";
  EXPECT_EQ(TooltipOf(added[0]), kTooltip);

  window_->Close();
  EXPECT_TRUE(WaitUntil(5000, [&] { return NewTrayIcons().empty(); })) << "the icon stayed after Close";
  EXPECT_TRUE(TopLevelWindows(L"Downloader", true).empty());
}

TEST_F(ProgressWindowWin, CloseTwiceAndReopenInOneProcess) {
  // The class is registered again by the next window of the process.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    Open(kProgressWindowTray | kProgressWindowShow | kProgressWindowMarquee);
    ASSERT_TRUE(WaitUntil(10000, [&] { return !NewTrayIcons().empty(); }));
    window_->Close();
    window_->Close();
    EXPECT_TRUE(TopLevelWindows(L"Downloader", true).empty());
    window_.reset();
    EXPECT_TRUE(WaitUntil(5000, [&] { return NewTrayIcons().empty(); }));
  }
}

}  // namespace
