/*
 * Runs the emulator as a child process and talks to it through files in the fixture's own folder:
 * a port file says it is ready, and a stats file answers each SIGUSR1. Counter takes a fresh
 * snapshot through Stats on each call, so both need a successful Start first.
 */
#include "support/link_emulator_fixture.h"

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "support/fixture_report.h"

namespace {

const std::string kEmulator = std::string(VEX_BIN_DIR) + "/link_emulator";

}  // namespace

bool LinkEmulatorFixture::Start(int upstreamPort, const LinkEmulatorOptions& options) {
  std::vector<std::string> argv = {kEmulator,       "--upstream",  std::to_string(upstreamPort),
                                   "--rate",        options.rate,  "--rtt-ms",
                                   options.rttMs,   "--port-file", dir_.File("port"),
                                   "--stats-file",  dir_.File("stats")};
  // With cutAfter at 0 both flags are left out, so cutConnections then has no effect.
  if (options.cutAfter > 0) {
    argv.insert(argv.end(), {"--cut-after", std::to_string(options.cutAfter), "--cut-connections",
                             std::to_string(options.cutConnections)});
  }
  if (!process_.Start(argv, dir_.path(), {}, dir_.File("log"))) return Fail("cannot fork");
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!FileExists(dir_.File("port"))) {
    // Checked on each round so that an early exit is reported with its wait status instead of as a
    // time-out.
    if (!process_.Running()) return Fail("the emulator " + DescribeWaitStatus(process_.exitStatus()));
    if (std::chrono::steady_clock::now() > deadline) return Fail("no port file within 10 s");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  port_ = std::stoi(ReadFileBytes(dir_.File("port")));
  return true;
}

std::string LinkEmulatorFixture::Stats() {
  // Removed before the signal; otherwise the loop would stop at once on the counters of an earlier
  // call.
  std::remove(dir_.File("stats").c_str());
  process_.Signal(SIGUSR1);
  for (int i = 0; i < 500 && !FileExists(dir_.File("stats")); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::string line = ReadFileBytes(dir_.File("stats"));
  return line.substr(0, line.find(" cpu_ms="));
}

uint64_t LinkEmulatorFixture::Counter(const std::string& name) {
  // The added space lets the first counter match too, while "bytes" cannot match inside
  // "up_bytes". For "up_bytes" the number starts 8 + 2 characters after the match.
  const std::string line = " " + Stats();
  const size_t at = line.find(" " + name + "=");
  if (at == std::string::npos) return 0;
  return std::stoull(line.substr(at + name.size() + 2));
}

bool LinkEmulatorFixture::Fail(const std::string& why) {
  failure_ = PrintFixtureFailure(FixtureReport("link_emulator", why, {{"output", dir_.File("log")}}));
  return false;
}
