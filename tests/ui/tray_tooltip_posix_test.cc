// The tray icon's tooltip text on a real X server (Xvfb, docked in
// trayer): names beyond Latin-1 reach the window properties and the
// tooltip window as UTF-8, not as bytes read as Latin-1.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "log/text.h"
#include "platform/process.h"
#include "platform/window_backend.h"
#include "support/ingest_server.h"
#include "support/library_leak_suppressions.h"
#include "support/wait_until.h"
#include "support/x11_test_server.h"

namespace {

// Runs the tray icon backend against a virtual X server and a tray host, then checks the same text
// in three places: the docked icon's properties, the tooltip's properties and the tooltip's drawn
// pixels. TrayIconRun owns the backend and the thread that uses it, while the test thread looks on
// through its own X client. The server, the environment and the tray host have to be up before a
// TrayIconRun is built, since its thread connects at once. Windows appear asynchronously, so the
// test polls for them up to a time limit.
constexpr char kClass[] = "Downloader";
constexpr int kWaitMs = 10000;
constexpr uint32_t kTooltipBackground = 0xFFFFE1;

// The platform's window backend with only a tray icon, run on a UI thread
// of its own as the progress window does.
class TrayIconRun {
 public:
  // The constructor blocks until the thread has tried to add the icon. The promise is fulfilled on
  // failure too, with kNoWindow, so a backend that cannot connect does not hang the test.
  explicit TrayIconRun(std::wstring tip) {
    std::promise<platform::WindowHandle> owner;
    std::future<platform::WindowHandle> ownerReady = owner.get_future();
    thread_ = std::thread([this, tip = std::move(tip), owner = std::move(owner)]() mutable {
      platform::WindowHandle window = platform::kNoWindow;
      if (backend_->Connect() && backend_->RegisterWindowClass(platform::CurrentModule(), L"Downloader")) {
        window = backend_->CreateOwnerWindow(L"Downloader", L"Downloader");
      }
      platform::TrayIconData data;
      data.window = window;
      data.icon = backend_->LoadIconResource(platform::CurrentModule(), 101);
      data.tip = tip;
      // Written before set_value, which the constructor waits for, so the test thread can read
      // added_ without a lock.
      added_ = window != platform::kNoWindow && backend_->AddTrayIcon(data);
      owner.set_value(window);
      if (window != platform::kNoWindow) backend_->RunMessageLoop();
      backend_->Disconnect();
    });
    owner_ = ownerReady.get();
  }
  ~TrayIconRun() {
    // The close has to be posted before the join, which otherwise waits on a message loop with
    // nothing to end it. Without a window the loop was never entered and the join alone is enough.
    if (owner_ != platform::kNoWindow) backend_->PostClose(owner_);
    thread_.join();
  }
  TrayIconRun(const TrayIconRun&) = delete;
  TrayIconRun& operator=(const TrayIconRun&) = delete;

  bool added() const { return added_; }

 private:
  std::unique_ptr<platform::WindowBackend> backend_ = platform::CreateWindowBackend();
  std::thread thread_;
  platform::WindowHandle owner_ = platform::kNoWindow;
  bool added_ = false;
};

TEST(TrayTooltip, NamesAndTheTooltipCarryTheTextBeyondLatin1) {
  XvfbServer server;
  ASSERT_TRUE(server.Start(1920, 1080)) << server.Diagnostics();
  ScopedEnvironment environment(
      {{"DISPLAY", server.display()}, {"DBUS_SESSION_BUS_ADDRESS", "\x01"}, {"XDG_RUNTIME_DIR", "\x01"}});
  TrayHost tray;
  ASSERT_TRUE(tray.Start(server.display())) << tray.Diagnostics();
  XTestClient client(server.display());
  ASSERT_TRUE(client.connected());

  struct Case {
    const char* name;
    std::wstring tip;
    const char* wmNameType;
    std::string wmName;  // the bytes of WM_NAME
  };
  // The Latin-1 row shows the two encodings apart: é is the single byte e9 in WM_NAME but c3 a9 in
  // _NET_WM_NAME. Its literal is split after \xe9 because the c of "chargement" would otherwise be
  // read as another hex digit.
  const Case cases[] = {
      {"ASCII", L"Patch Downloader", "STRING", "Patch Downloader"},
      {"Latin-1", L"T\u00e9l\u00e9chargement", "STRING", "T\xe9l\xe9" "chargement"},
      {"Cyrillic", L"\u0417\u0430\u0433\u0440\u0443\u0437\u043a\u0430 \u043f\u0430\u0442\u0447\u0430", "UTF8_STRING",
       "\xd0\x97\xd0\xb0\xd0\xb3\xd1\x80\xd1\x83\xd0\xb7\xd0\xba\xd0\xb0 \xd0\xbf\xd0\xb0\xd1\x82\xd1\x87\xd0\xb0"},
      {"Japanese", L"\u30d1\u30c3\u30c1", "UTF8_STRING", "\xe3\x83\x91\xe3\x83\x83\xe3\x83\x81"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string utf8 = ToUtf8(c.tip);
    // An ASSERT in here leaves only the lambda, so after a missing property the test still goes on
    // to its next step.
    auto expectNames = [&](unsigned long window) {
      std::optional<TextProperty> netName = client.TextPropertyOf(window, "_NET_WM_NAME");
      ASSERT_TRUE(netName.has_value());
      EXPECT_EQ(netName->type, "UTF8_STRING");
      EXPECT_EQ(netName->bytes, utf8);
      std::optional<TextProperty> wmName = client.TextPropertyOf(window, "WM_NAME");
      ASSERT_TRUE(wmName.has_value());
      EXPECT_EQ(wmName->type, c.wmNameType);
      EXPECT_EQ(wmName->bytes, c.wmName);
    };

    // Lives for one pass of the loop, so each case's icon is closed and its thread joined before
    // the next case starts.
    TrayIconRun run(c.tip);
    ASSERT_TRUE(run.added());
    unsigned long icon = 0;
    ASSERT_TRUE(WaitUntil(kWaitMs, [&] {
      icon = client.DockedWindow(kClass, utf8, "trayer");
      return icon != 0;
    }));
    expectNames(icon);

    // Hovering shows the tooltip once trayer has mapped the icon.
    std::optional<WindowGeometry> at;
    ASSERT_TRUE(WaitUntil(kWaitMs, [&] {
      at = client.GeometryOf(icon);
      return at.has_value() && at->viewable;
    }));
    // Parking the pointer away first makes the second warp a real entry into the icon.
    client.WarpPointer(0, 500);
    client.WarpPointer(at->x + at->width / 2, at->y + at->height / 2);
    unsigned long tooltip = 0;
    ASSERT_TRUE(WaitUntil(kWaitMs, [&] {
      for (unsigned long window : client.WindowsOfClass(kClass)) {
        std::optional<WindowGeometry> g = client.GeometryOf(window);
        // The icon shares the window class, so the tooltip is recognised as another viewable
        // window with override-redirect set.
        if (window != icon && g.has_value() && g->viewable && g->overrideRedirect) tooltip = window;
      }
      return tooltip != 0;
    }));
    expectNames(tooltip);

    // The text is drawn: dark pixels on the tooltip's pale background.
    std::optional<WindowGeometry> box = client.GeometryOf(tooltip);
    ASSERT_TRUE(box.has_value());
    auto inked = [&] {
      // The 2 pixel inset on each side keeps the window's edge out of the count. A pixel is ink
      // when red and green are both below 0x80; blue is ignored.
      for (uint32_t pixel : client.Pixels(box->x + 2, box->y + 2, box->width - 4, box->height - 4)) {
        if (pixel != kTooltipBackground && ((pixel >> 16) & 0xFF) < 0x80 && ((pixel >> 8) & 0xFF) < 0x80) return true;
      }
      return false;
    };
    EXPECT_TRUE(WaitUntil(kWaitMs, inked));
    client.WarpPointer(0, 500);
  }
}

}  // namespace
