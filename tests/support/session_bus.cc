/*
 * Starts a private D-Bus session bus and a status-notifier watcher for tests, each under a time
 * limit and with its files in its own folder. Both starts poll a file the child writes, the bus
 * for its printed address and the watcher for a "ready " line, and give up early when the child
 * ends. The bus has to be up first, since its address is an argument of the watcher's Start.
 * Afterwards tests follow the watcher through its record file.
 */
#include "support/session_bus.h"

#include <chrono>
#include <sstream>
#include <thread>

#include "support/fixture_report.h"
#include "support/wait_until.h"
#include "support/x11_test_server.h"

namespace {

// Empty until the newline has arrived, so a half-written address is not taken: "unix:pa" gives "",
// "unix:path=/x" with its newline gives "unix:path=/x".
std::string FirstLine(const std::string& text) {
  size_t end = text.find('\n');
  return end == std::string::npos ? std::string() : text.substr(0, end);
}

// The program under coreutils' timeout, so it cannot outlive its bound.
std::vector<std::string> Bounded(const std::vector<std::string>& argv) {
  // The started process is therefore timeout itself. It forwards SIGTERM to the program and
  // normally exits with the program's status, so stopping and failure reports still work through
  // it.
  std::vector<std::string> out = {FindProgram("timeout"), "--kill-after=5",
                                  std::to_string(kSessionBusLifetimeSeconds)};
  out.insert(out.end(), argv.begin(), argv.end());
  return out;
}

}  // namespace

bool SessionBus::Start() {
  failure_.clear();
  std::string daemon = FindProgram("dbus-daemon");
  if (daemon.empty()) return Fail("dbus-daemon is not installed (scripts/install-deps.sh installs dbus)");
  if (FindProgram("timeout").empty()) return Fail("coreutils' timeout is not in PATH");
  std::string socket = dir_.File("bus");
  std::string output = dir_.File("dbus-daemon.out");
  if (!process_.Start(Bounded({daemon, "--session", "--nofork", "--print-address", "--address=unix:path=" + socket}),
                      dir_.path(), {}, output)) {
    return Fail("cannot fork");
  }
  // The address is printed once the socket listens.
  bool up = WaitUntil(10000, [&] { return !process_.Running() || !FirstLine(ReadFileBytes(output)).empty(); });
  // Tested before `up`, because the wait also succeeds when the process ends.
  if (!process_.Running()) return Fail("dbus-daemon " + DescribeWaitStatus(process_.exitStatus()));
  if (!up) return Fail("dbus-daemon printed no address within 10 s");
  address_ = FirstLine(ReadFileBytes(output));
  // Only the beginning is compared, since dbus-daemon appends a guid to the path; address_ keeps
  // the whole line.
  if (address_.rfind("unix:path=" + socket, 0) != 0) return Fail("unexpected address " + address_);
  return true;
}

bool SessionBus::Fail(const std::string& why) {
  failure_ = why;
  PrintFixtureFailure(Diagnostics());
  return false;
}

std::string SessionBus::Diagnostics() const {
  if (failure_.empty()) return {};
  return FixtureReport("dbus-daemon", failure_, {{"output", dir_.File("dbus-daemon.out")}});
}

bool WatcherStandIn::Start(const std::string& busAddress, const std::string& mode) {
  failure_.clear();
  std::string program = std::string(VEX_BIN_DIR) + "/sni-watcher";
  if (!FileExists(program)) return Fail(program + " is not built (the stand-ins of tools/ are)");
  // The bus address goes into the child's environment, so the test process's own variables stay as
  // they are.
  if (!process_.Start(Bounded({program, "--record", dir_.File("record"), "--mode", mode, "--lifetime-seconds",
                               std::to_string(kSessionBusLifetimeSeconds)}),
                      dir_.path(), {{"DBUS_SESSION_BUS_ADDRESS", busAddress}}, dir_.File("sni-watcher.out"))) {
    return Fail("cannot fork");
  }
  // The inner call gets a time-out of 0 so that the outer wait does the waiting and also notices
  // an ended process.
  bool ready = WaitUntil(10000, [&] { return !process_.Running() || !WaitForLine("ready ", 0).empty(); });
  if (!process_.Running()) return Fail("sni-watcher " + DescribeWaitStatus(process_.exitStatus()));
  if (!ready) return Fail("sni-watcher did not own org.kde.StatusNotifierWatcher within 10 s");
  return true;
}

bool WatcherStandIn::Fail(const std::string& why) {
  failure_ = why;
  PrintFixtureFailure(Diagnostics());
  return false;
}

std::string WatcherStandIn::Diagnostics() const {
  if (failure_.empty()) return {};
  return FixtureReport("sni-watcher", failure_,
                       {{"output", dir_.File("sni-watcher.out")}, {"record", dir_.File("record")}});
}

std::vector<std::string> WatcherStandIn::Lines() const {
  std::vector<std::string> lines;
  std::istringstream text(ReadFileBytes(dir_.File("record")));
  std::string line;
  while (std::getline(text, line)) lines.push_back(line);
  return lines;
}

// Each look searches the whole record from its start, so a line written before the call counts and
// the earliest match wins: with "a 1" and "a 2" recorded, the prefix "a " gives "a 1". The result
// is empty when no line matched in time.
std::string WatcherStandIn::WaitForLine(const std::string& prefix, int timeoutMs) const {
  std::string found;
  WaitUntil(timeoutMs, [&] {
    for (const std::string& line : Lines()) {
      if (line.rfind(prefix, 0) == 0) {
        found = line;
        return true;
      }
    }
    return false;
  });
  return found;
}
