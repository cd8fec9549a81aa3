// A virtual X server (Xvfb) on a free display number, a notification-area
// host on it, and the Xlib queries window tests make as an outside client.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"

// Full path of a program found in PATH; empty when it is not installed.
std::string FindProgram(const std::string& name);

class XvfbServer {
 public:
  XvfbServer() = default;
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  // Starts on the first free display number and waits until it accepts
  // clients. On failure the reason and Xvfb's output are printed and kept
  // in Diagnostics().
  bool Start(int width, int height);
  // ":N"
  const std::string& display() const { return display_; }
  void Stop() { process_.Stop(); }
  // Why Start failed (empty after a good start), with Xvfb's output.
  std::string Diagnostics() const;
  // SIGSTOP freezes the server (connections stay open, nothing answers),
  // SIGCONT lets it go on.
  void Signal(int sig) { process_.Signal(sig); }

 private:
  bool Fail(const std::string& why);

  TempDir logDir_;
  BackgroundProcess process_;
  std::string display_;
  std::string failure_;
};

// A display that accepts connections and never answers, like a stopped
// server or a stalled forwarded display: a client blocks in XOpenDisplay.
// TCP on 127.0.0.1, at the first free display number from a spread start.
// Closing it (destruction) ends every connection, so blocked clients fail.
class SilentXServer {
 public:
  SilentXServer() = default;
  ~SilentXServer();
  SilentXServer(const SilentXServer&) = delete;
  SilentXServer& operator=(const SilentXServer&) = delete;

  bool Start();
  // "127.0.0.1:N"
  const std::string& display() const { return display_; }
  // True once a client has connected, within `timeoutMs`.
  bool WaitForClient(int timeoutMs) const;

 private:
  void Serve();

  int listener_ = -1;
  int wake_[2] = {-1, -1};
  std::atomic<int> clients_{0};
  std::thread thread_;
  std::string display_;
};

// trayer docked at the top right, waited for until it owns the tray
// selection. On failure the reason and trayer's output are printed and kept
// in Diagnostics().
class TrayHost {
 public:
  bool Start(const std::string& display);
  std::string Diagnostics() const;

 private:
  bool Fail(const std::string& why);

  TempDir logDir_;
  BackgroundProcess process_;
  std::string failure_;
};

// A window property as stored: its type's name, its format and, for
// format 8, its bytes.
struct TextProperty {
  std::string type;
  int format = 0;
  std::string bytes;
};

struct WindowGeometry {
  int x = 0;  // relative to the root window
  int y = 0;
  int width = 0;
  int height = 0;
  bool viewable = false;
  bool overrideRedirect = false;
};

// One test-side connection to the server.
class XTestClient {
 public:
  explicit XTestClient(const std::string& display);
  ~XTestClient();
  XTestClient(const XTestClient&) = delete;
  XTestClient& operator=(const XTestClient&) = delete;

  bool connected() const { return display_ != nullptr; }
  unsigned long Root() const;

  // Every window of the tree whose WM_CLASS class is `resClass`.
  std::vector<unsigned long> WindowsOfClass(const std::string& resClass);
  std::string ClassOf(unsigned long window);
  // _NET_WM_NAME, else WM_NAME.
  std::string NameOf(unsigned long window);
  // None when the window has no such property.
  std::optional<TextProperty> TextPropertyOf(unsigned long window, const char* property);
  // The window of class `resClass` named `name` whose top-level window is
  // of class `hostClass` (docked in a tray host); 0 when there is none.
  unsigned long DockedWindow(const std::string& resClass, const std::string& name, const std::string& hostClass);
  std::optional<WindowGeometry> GeometryOf(unsigned long window);
  std::vector<unsigned long> ChildrenOf(unsigned long window);
  unsigned long ParentOf(unsigned long window);
  // Names of the atoms in a 32-bit ATOM list property.
  std::vector<std::string> AtomsOf(unsigned long window, const char* property);
  // The WM_HINTS input field, when the hints carry it.
  std::optional<bool> InputHintOf(unsigned long window);
  unsigned long SelectionOwner(const char* selection);
  unsigned long Focus();
  // 0xRRGGBB pixels of a screen area.
  std::vector<uint32_t> Pixels(int x, int y, int width, int height);
  void WarpPointer(int x, int y);

 private:
  void Collect(unsigned long window, const std::string& resClass, std::vector<unsigned long>* out);

  struct _XDisplay* display_ = nullptr;
};
