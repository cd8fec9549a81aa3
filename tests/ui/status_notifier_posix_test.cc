// The tray icon as a StatusNotifierItem on a private session bus, seen by
// the watcher stand-in (tools/sni-watcher), and its XEmbed fallback in
// trayer on the same virtual X server.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "platform/process.h"
#include "support/ingest_server.h"
#include "support/session_bus.h"
#include "support/wait_until.h"
#include "support/window_log_capture.h"
#include "support/x11_test_server.h"
#include "ui/progress_window.h"

namespace {

const auto* const kLogEnvironment = ::testing::AddGlobalTestEnvironment(new WindowLogCapture);

constexpr char kClass[] = "Downloader";
constexpr char kTip[] = "Patch Downloader";
constexpr char kFailedLine[] = "][  ERROR][     WINDOW]: Failed to add tray icon\r\n";
constexpr char kCloseTimeoutLine[] = "The window system did not let the UI thread end";
constexpr int kWaitMs = 10000;

size_t CountOf(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// A unix socket that takes connections into its queue and never answers:
// a session bus that hangs.
class MuteBusSocket {
 public:
  explicit MuteBusSocket(const std::string& path) : path_(path) {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    if (fd_ >= 0 && (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(fd_, 8) != 0)) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~MuteBusSocket() {
    if (fd_ >= 0) close(fd_);
    unlink(path_.c_str());
  }
  MuteBusSocket(const MuteBusSocket&) = delete;
  MuteBusSocket& operator=(const MuteBusSocket&) = delete;
  bool ok() const { return fd_ >= 0; }

 private:
  std::string path_;
  int fd_ = -1;
};

class StatusNotifierTray : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Start(1920, 1080)) << server_.Diagnostics();
    ASSERT_TRUE(bus_.Start()) << bus_.Diagnostics();
    UseBus(bus_.address());
    client_ = std::make_unique<XTestClient>(server_.display());
    ASSERT_TRUE(client_->connected());
  }

  // The session bus the program sees; "\x01" for none. The user bus
  // fallback of XDG_RUNTIME_DIR is kept out of every case.
  void UseBus(const std::string& address) {
    environment_.reset();
    environment_ = std::make_unique<ScopedEnvironment>(EnvList{
        {"DISPLAY", server_.display()}, {"DBUS_SESSION_BUS_ADDRESS", address}, {"XDG_RUNTIME_DIR", "\x01"}});
  }

  void StartTrayHost() { ASSERT_TRUE(tray_.Start(server_.display())) << tray_.Diagnostics(); }

  void Open() {
    window_ = std::make_unique<ProgressWindow>(kProgressWindowTray);
    window_->Start(platform::CurrentModule(), L"Patch Downloader");
  }

  unsigned long DockedIcon() { return client_->DockedWindow(kClass, kTip, "trayer"); }

  // The service name of the item that registered with `watcher`, after
  // checking the registration's form; empty when none came.
  std::string AwaitRegistration(const WatcherStandIn& watcher) {
    std::vector<std::string> words = Words(watcher.WaitForLine("register ", kWaitMs));
    if (words.size() != 3) {
      ADD_FAILURE() << "no registration; the watcher recorded:\n" << Record(watcher);
      return {};
    }
    std::string prefix = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-";
    EXPECT_EQ(words[1].rfind(prefix, 0), 0u) << words[1];
    EXPECT_EQ(words[2].rfind(":", 0), 0u) << "the sender is a unique name: " << words[2];
    return words[1];
  }

  static std::string Record(const WatcherStandIn& watcher) {
    std::string text;
    for (const std::string& line : watcher.Lines()) text += line.substr(0, 200) + "\n";
    return text;
  }

  void ExpectNameGone(const WatcherStandIn& watcher, const std::string& service) {
    EXPECT_NE(watcher.WaitForLine("gone " + service, kWaitMs), "") << Record(watcher);
  }

  XvfbServer server_;
  SessionBus bus_;
  TrayHost tray_;
  std::unique_ptr<ScopedEnvironment> environment_;
  std::unique_ptr<XTestClient> client_;
  std::unique_ptr<ProgressWindow> window_;
};

// The pixel at (x, y) of an IconPixmap recorded as hex, 8 digits AARRGGBB.
std::string PixelAt(const std::string& hex, int width, int x, int y) {
  return hex.substr(static_cast<size_t>(y * width + x) * 8, 8);
}

TEST_F(StatusNotifierTray, RegistersWithTheWatcherShowsItsPropertiesAndLeavesTheBusAtTheEnd) {
  // With both trays present the watcher's wins: the icon is not docked twice.
  StartTrayHost();
  WatcherStandIn watcher;
  ASSERT_TRUE(watcher.Start(bus_.address())) << watcher.Diagnostics();
  LogMark mark;
  Open();
  std::string service = AwaitRegistration(watcher);
  ASSERT_FALSE(service.empty());

  std::vector<std::string> pixmap = Words(watcher.WaitForLine("pixmap IconPixmap ", kWaitMs));
  std::map<std::string, std::string> properties;
  for (const std::string& line : watcher.Lines()) {
    if (line.rfind("property ", 0) != 0) continue;
    size_t name = std::strlen("property ");
    size_t space = line.find(' ', name);
    properties[line.substr(name, space - name)] = space == std::string::npos ? "" : line.substr(space + 1);
  }
  EXPECT_EQ(properties["Title"], "Patch Downloader");
  EXPECT_EQ(properties["Status"], "Active");
  EXPECT_EQ(properties["Id"], "vexdownloader");
  EXPECT_EQ(properties["Category"], "ApplicationStatus");
  EXPECT_EQ(properties["ToolTip"], "Patch Downloader");
  EXPECT_EQ(properties["ItemIsMenu"], "false");

  // Icon 101 at 24 x 24, ARGB32 with alpha first: a transparent corner, the
  // blue disc and the white arrow.
  ASSERT_EQ(pixmap.size(), 5u) << Record(watcher);
  EXPECT_EQ(pixmap[2], "24");
  EXPECT_EQ(pixmap[3], "24");
  const std::string& hex = pixmap[4];
  ASSERT_EQ(hex.size(), 24u * 24u * 8u);
  EXPECT_EQ(PixelAt(hex, 24, 0, 0), "00000000");
  EXPECT_EQ(PixelAt(hex, 24, 4, 12), "ff2a7bde");
  EXPECT_EQ(PixelAt(hex, 24, 12, 12), "ffffffff");
  EXPECT_EQ(PixelAt(hex, 24, 1, 12), "ff1c4e8c");

  EXPECT_EQ(DockedIcon(), 0u);
  window_->Close();
  ExpectNameGone(watcher, service);
  EXPECT_EQ(mark.Since().find("Failed to add tray icon"), std::string::npos) << mark.Since();
}

TEST_F(StatusNotifierTray, AWatcherThatStartsLaterTakesTheIconOverFromTheXembedTray) {
  StartTrayHost();
  LogMark mark;
  Open();
  ASSERT_TRUE(WaitUntil(kWaitMs, [&] { return DockedIcon() != 0; }));

  WatcherStandIn watcher;
  ASSERT_TRUE(watcher.Start(bus_.address())) << watcher.Diagnostics();
  std::string service = AwaitRegistration(watcher);
  ASSERT_FALSE(service.empty());
  EXPECT_NE(watcher.WaitForLine("property Status Active", kWaitMs), "") << Record(watcher);
  EXPECT_TRUE(WaitUntil(kWaitMs, [&] { return DockedIcon() == 0; })) << "the XEmbed icon stayed docked";

  // The watcher going away gives the icon back to the XEmbed tray.
  watcher.Stop();
  EXPECT_TRUE(WaitUntil(kWaitMs, [&] { return DockedIcon() != 0; })) << "the icon did not come back to trayer";

  window_->Close();
  EXPECT_EQ(DockedIcon(), 0u);
  EXPECT_EQ(mark.Since().find("Failed to add tray icon"), std::string::npos) << mark.Since();
}

// Neither tray at first: the failure is logged once, and a watcher that
// comes later still shows the icon.
TEST_F(StatusNotifierTray, WithNeitherTrayTheFailureIsLoggedAndALateWatcherStillGetsTheItem) {
  LogMark mark;
  Open();
  ASSERT_TRUE(WaitUntil(kWaitMs, [&] { return mark.Since().find("Failed to add tray icon") != std::string::npos; }));
  WatcherStandIn watcher;
  ASSERT_TRUE(watcher.Start(bus_.address())) << watcher.Diagnostics();
  std::string service = AwaitRegistration(watcher);
  ASSERT_FALSE(service.empty());
  EXPECT_NE(watcher.WaitForLine("property Title Patch Downloader", kWaitMs), "") << Record(watcher);
  window_->Close();
  ExpectNameGone(watcher, service);
  std::string log = mark.Since();
  EXPECT_EQ(CountOf(log, kFailedLine), 1u) << log;
}

// Every bus that cannot show the item leaves the icon to the XEmbed tray,
// in good time and without holding the end of the window.
TEST_F(StatusNotifierTray, WithoutAWatcherThatTakesTheItemTheIconDocksInTheXembedTray) {
  StartTrayHost();
  TempDir dir;
  MuteBusSocket mute(dir.File("mute"));
  ASSERT_TRUE(mute.ok());
  struct Case {
    const char* name;
    std::string address;
    const char* watcherMode;  // null: no watcher
  };
  const Case cases[] = {
      {"no session bus", "\x01", nullptr},
      {"an empty bus address", "", nullptr},
      {"a bus address nobody listens at", "unix:path=" + dir.File("nobody"), nullptr},
      {"a malformed bus address", "no-such-transport:", nullptr},
      {"a bus that never answers", "unix:path=" + dir.File("mute"), nullptr},
      {"a bus without a watcher", bus_.address(), nullptr},
      {"a watcher that refuses the item", bus_.address(), "refuse"},
      {"a watcher that never answers", bus_.address(), "silent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UseBus(c.address);
    std::unique_ptr<WatcherStandIn> watcher;
    if (c.watcherMode != nullptr) {
      watcher = std::make_unique<WatcherStandIn>();
      ASSERT_TRUE(watcher->Start(bus_.address(), c.watcherMode)) << watcher->Diagnostics();
    }
    LogMark mark;
    Open();
    EXPECT_TRUE(WaitUntil(kWaitMs, [&] { return DockedIcon() != 0; }));
    if (watcher != nullptr) {
      EXPECT_NE(watcher->WaitForLine("register ", kWaitMs), "") << Record(*watcher);
    }
    window_->Close();
    window_.reset();
    EXPECT_EQ(DockedIcon(), 0u);
    std::string log = mark.Since();
    EXPECT_EQ(log.find("Failed to add tray icon"), std::string::npos) << log;
    EXPECT_EQ(log.find(kCloseTimeoutLine), std::string::npos) << log;
  }
}

}  // namespace
