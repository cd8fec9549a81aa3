// The progress window and tray icon on a real X server (Xvfb), seen from
// the outside through a second client connection.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <thread>

#include "platform/process.h"
#include "support/ingest_server.h"
#include "support/library_leak_suppressions.h"
#include "support/process.h"
#include "support/wait_until.h"
#include "support/window_log_capture.h"
#include "support/x11_test_server.h"
#include "ui/progress_window.h"

namespace {

const auto* const kLogEnvironment = ::testing::AddGlobalTestEnvironment(new WindowLogCapture);

constexpr char kClass[] = "Downloader";

// Sets or removes DISPLAY for one case and puts the previous value back.
class ScopedDisplay {
 public:
  explicit ScopedDisplay(const char* value) {
    const char* old = std::getenv("DISPLAY");
    if (old != nullptr) previous_ = old;
    if (value != nullptr) {
      setenv("DISPLAY", value, 1);
    } else {
      unsetenv("DISPLAY");
    }
  }
  ~ScopedDisplay() {
    if (previous_.has_value()) {
      setenv("DISPLAY", previous_->c_str(), 1);
    } else {
      unsetenv("DISPLAY");
    }
  }
  ScopedDisplay(const ScopedDisplay&) = delete;
  ScopedDisplay& operator=(const ScopedDisplay&) = delete;

 private:
  std::optional<std::string> previous_;
};

class ProgressWindowX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    // XEmbed only: no session bus, so no watcher of the desktop takes the icon.
    noBus_ = std::make_unique<ScopedEnvironment>(
        EnvList{{"DBUS_SESSION_BUS_ADDRESS", "\x01"}, {"XDG_RUNTIME_DIR", "\x01"}});
    ASSERT_TRUE(server_.Start(1920, 1080)) << server_.Diagnostics();
    display_ = std::make_unique<ScopedDisplay>(server_.display().c_str());
    client_ = std::make_unique<XTestClient>(server_.display());
    ASSERT_TRUE(client_->connected());
  }

  void StartTrayHost() {
    ASSERT_TRUE(tray_.Start(server_.display())) << tray_.Diagnostics();
  }

  void Open(uint32_t flags) {
    window_ = std::make_unique<ProgressWindow>(flags);
    window_->Start(platform::CurrentModule(), L"Patch Downloader");
  }

  // The mapped 500 x 50 window of ours, 0 until there is one.
  unsigned long FindPopup() {
    for (unsigned long window : client_->WindowsOfClass(kClass)) {
      std::optional<WindowGeometry> g = client_->GeometryOf(window);
      if (g.has_value() && g->viewable && g->width == 500 && g->height == 50) return window;
    }
    return 0;
  }

  // Our window carrying the tooltip text that the tray host has taken in.
  unsigned long FindDockedIcon() { return client_->DockedWindow(kClass, "Patch Downloader", "trayer"); }

  // A PNG of a screen area, for a person to look at.
  void SaveScreenshot(const std::string& area, const std::string& png) {
    std::string import = FindProgram("import");
    ASSERT_FALSE(import.empty()) << "ImageMagick's import is not installed (scripts/install-deps.sh installs it)";
    ProcessResult shot =
        RunProcess({import, "-window", "root", "-crop", area, "+repage", png}, "/", {{"DISPLAY", server_.display()}});
    EXPECT_EQ(shot.exitCode, 0) << shot.output;
  }

  void ExpectNothingOfOursLeft() {
    EXPECT_TRUE(client_->WindowsOfClass(kClass).empty());
    EXPECT_EQ(FindDockedIcon(), 0u);
  }

  std::unique_ptr<ScopedEnvironment> noBus_;
  XvfbServer server_;
  TrayHost tray_;
  std::unique_ptr<ScopedDisplay> display_;
  std::unique_ptr<XTestClient> client_;
  std::unique_ptr<ProgressWindow> window_;
};

TEST_F(ProgressWindowX11, VisibleShowsCentredTopmostUnfocusedPopupWithMarqueeAndTrayIcon) {
  StartTrayHost();
  Open(7);
  unsigned long popup = 0;
  ASSERT_TRUE(WaitUntil(10000, [&] {
    popup = FindPopup();
    return popup != 0;
  }));

  std::optional<WindowGeometry> g = client_->GeometryOf(popup);
  ASSERT_TRUE(g.has_value());
  EXPECT_EQ(g->x, 710);
  EXPECT_EQ(g->y, 515);
  std::vector<std::string> state = client_->AtomsOf(popup, "_NET_WM_STATE");
  EXPECT_NE(std::find(state.begin(), state.end(), "_NET_WM_STATE_ABOVE"), state.end());
  EXPECT_NE(std::find(state.begin(), state.end(), "_NET_WM_STATE_SKIP_TASKBAR"), state.end());
  std::vector<std::string> types = client_->AtomsOf(popup, "_NET_WM_WINDOW_TYPE");
  EXPECT_NE(std::find(types.begin(), types.end(), "_NET_WM_WINDOW_TYPE_UTILITY"), types.end());
  EXPECT_EQ(client_->InputHintOf(popup), std::optional<bool>(false));
  EXPECT_NE(client_->Focus(), popup);

  std::vector<unsigned long> children = client_->ChildrenOf(popup);
  ASSERT_EQ(children.size(), 1u);
  std::optional<WindowGeometry> bar = client_->GeometryOf(children[0]);
  ASSERT_TRUE(bar.has_value());
  EXPECT_TRUE(bar->viewable);
  EXPECT_EQ(bar->x - g->x, 50);
  EXPECT_EQ(bar->y - g->y, 15);
  EXPECT_EQ(bar->width, 450);
  EXPECT_EQ(bar->height, 20);

  // The marquee moves: two pictures of the bar 100 ms apart differ. A busy
  // machine may starve the UI thread for one pair, so a few pairs are tried.
  bool moved = false;
  for (int pair = 0; pair < 10 && !moved; ++pair) {
    std::vector<uint32_t> before = client_->Pixels(760, 530, 450, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::vector<uint32_t> after = client_->Pixels(760, 530, 450, 20);
    ASSERT_FALSE(before.empty());
    moved = before != after;
  }
  EXPECT_TRUE(moved);

  // Let the block travel into the bar before the picture is taken.
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  SaveScreenshot("500x50+710+515", VEX_BINARY_DIR "/progress_window.png");

  unsigned long icon = 0;
  ASSERT_TRUE(WaitUntil(10000, [&] {
    icon = FindDockedIcon();
    return icon != 0;
  }));
  SaveScreenshot("100x24+1820+0", VEX_BINARY_DIR "/progress_window_tray.png");

  // Hovering the icon shows the tooltip; leaving hides it.
  std::optional<WindowGeometry> iconGeometry = client_->GeometryOf(icon);
  ASSERT_TRUE(iconGeometry.has_value());
  // Icon 101 is drawn: its blue disc and white arrow are on screen.
  auto iconShows = [&] {
    std::vector<uint32_t> pixels =
        client_->Pixels(iconGeometry->x, iconGeometry->y, iconGeometry->width, iconGeometry->height);
    bool blue = std::find(pixels.begin(), pixels.end(), 0x2A7BDEu) != pixels.end();
    bool white = std::find(pixels.begin(), pixels.end(), 0xFFFFFFu) != pixels.end();
    return blue && white;
  };
  EXPECT_TRUE(WaitUntil(10000, iconShows));
  auto tooltip = [&]() -> unsigned long {
    for (unsigned long window : client_->WindowsOfClass(kClass)) {
      std::optional<WindowGeometry> t = client_->GeometryOf(window);
      if (window != icon && t.has_value() && t->viewable && t->overrideRedirect &&
          client_->NameOf(window) == "Patch Downloader") {
        return window;
      }
    }
    return 0;
  };
  client_->WarpPointer(0, 500);
  client_->WarpPointer(iconGeometry->x + iconGeometry->width / 2, iconGeometry->y + iconGeometry->height / 2);
  EXPECT_TRUE(WaitUntil(10000, [&] { return tooltip() != 0; }));
  client_->WarpPointer(0, 500);
  EXPECT_TRUE(WaitUntil(10000, [&] { return tooltip() == 0; }));

  window_->Close();
  ExpectNothingOfOursLeft();
}

TEST_F(ProgressWindowX11, TrayOnlyDocksTheIconAndMapsNoPopup) {
  StartTrayHost();
  Open(kProgressWindowTray);
  unsigned long icon = 0;
  ASSERT_TRUE(WaitUntil(10000, [&] {
    icon = FindDockedIcon();
    return icon != 0;
  }));
  EXPECT_EQ(client_->NameOf(icon), "Patch Downloader");
  for (unsigned long window : client_->WindowsOfClass(kClass)) {
    if (window == icon) continue;
    std::optional<WindowGeometry> g = client_->GeometryOf(window);
    EXPECT_FALSE(g.has_value() && g->viewable) << "mapped window " << window;
  }
  window_->Close();
  ExpectNothingOfOursLeft();
}

TEST_F(ProgressWindowX11, WithoutTrayHostTheFailureIsLoggedAndThePopupShows) {
  LogMark mark;
  Open(7);
  EXPECT_TRUE(WaitUntil(10000, [&] { return FindPopup() != 0; }));
  EXPECT_TRUE(WaitUntil(10000, [&] { return mark.Since().find("Failed to add tray icon") != std::string::npos; }));
  window_->Close();
  std::string log = mark.Since();
  EXPECT_NE(log.find("][  ERROR][     WINDOW]: Failed to add tray icon\r\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("Failed to add tray icon"), log.rfind("Failed to add tray icon")) << log;
  ExpectNothingOfOursLeft();
}

// The X server going away ends the window, not the program.
// A server that stops answering while the window is up (SIGSTOP): Close
// returns within its bound, and once the server runs again the cut
// connection has taken our windows along.
TEST_F(ProgressWindowX11, StoppedServerDoesNotHoldCloseForEver) {
  StartTrayHost();
  Open(7);
  ASSERT_TRUE(WaitUntil(10000, [&] { return FindPopup() != 0 && FindDockedIcon() != 0; }));
  LogMark mark;
  server_.Signal(SIGSTOP);
  auto start = std::chrono::steady_clock::now();
  window_->Close();
  auto took = std::chrono::steady_clock::now() - start;
  server_.Signal(SIGCONT);
  EXPECT_LE(took, std::chrono::milliseconds(kProgressWindowCloseWaitMs + kProgressWindowInterruptGraceMs + 1000));
  EXPECT_NE(mark.Since().find("][WARNING][     WINDOW]: The window system did not let the UI thread end within"),
            std::string::npos)
      << mark.Since();
  window_.reset();
  EXPECT_TRUE(WaitUntil(10000, [&] { return client_->WindowsOfClass(kClass).empty() && FindDockedIcon() == 0; }));
}

TEST_F(ProgressWindowX11, LosingTheServerEndsTheUiThread) {
  StartTrayHost();
  Open(7);
  ASSERT_TRUE(WaitUntil(10000, [&] { return FindPopup() != 0; }));
  ASSERT_TRUE(WaitUntil(10000, [&] { return FindDockedIcon() != 0; }));
  client_.reset();
  server_.Stop();
  window_->Close();
  window_.reset();
}

// No display at all: creation fails on the UI thread, nothing is logged and
// Close returns.
TEST(ProgressWindowNoDisplay, CreationFailsQuietly) {
  struct Case {
    const char* name;
    const char* display;
  };
  const Case cases[] = {
      {"DISPLAY unset", nullptr},
      {"DISPLAY empty", ""},
      {"DISPLAY unreachable", ":987"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedDisplay display(c.display);
    for (uint32_t flags : {static_cast<uint32_t>(kProgressWindowTray), 7u}) {
      LogMark mark;
      {
        ProgressWindow window(flags);
        window.Start(platform::CurrentModule(), L"Patch Downloader");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        window.Close();
      }
      EXPECT_EQ(mark.Since(), "") << flags;
    }
  }
}

}  // namespace
