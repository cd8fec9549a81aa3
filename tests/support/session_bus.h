// A private D-Bus session bus (dbus-daemon on a socket in a temporary
// folder) and the StatusNotifierWatcher stand-in tools/sni-watcher on it,
// for the tray icon's tests.
#pragma once

#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"

// How long either may live: a test that dies leaves nothing running for
// longer.
inline constexpr int kSessionBusLifetimeSeconds = 600;

class SessionBus {
 public:
  SessionBus() = default;
  ~SessionBus() { process_.Stop(); }
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;

  // Starts dbus-daemon --session and waits until it prints its address. On
  // failure the reason and the daemon's output are printed and kept in
  // Diagnostics().
  bool Start();
  // The value for DBUS_SESSION_BUS_ADDRESS.
  const std::string& address() const { return address_; }
  std::string Diagnostics() const;

 private:
  bool Fail(const std::string& why);

  TempDir dir_;
  BackgroundProcess process_;
  std::string address_;
  std::string failure_;
};

// sni-watcher on a bus, recording into a file of its own.
class WatcherStandIn {
 public:
  WatcherStandIn() = default;
  ~WatcherStandIn() { process_.Stop(); }
  WatcherStandIn(const WatcherStandIn&) = delete;
  WatcherStandIn& operator=(const WatcherStandIn&) = delete;

  // `mode`: answer, refuse or silent (tools/sni-watcher/README.md). Waits
  // until the watcher owns its name.
  bool Start(const std::string& busAddress, const std::string& mode = "answer");
  void Stop() { process_.Stop(); }
  std::string Diagnostics() const;

  // The record's lines so far.
  std::vector<std::string> Lines() const;
  // The first line starting with `prefix`, waited for up to `timeoutMs`;
  // empty when none came.
  std::string WaitForLine(const std::string& prefix, int timeoutMs) const;

 private:
  bool Fail(const std::string& why);

  TempDir dir_;
  BackgroundProcess process_;
  std::string failure_;
};
