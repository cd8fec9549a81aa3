// bin/link_emulator (bench/link/) in front of a server for one test,
// stopped when the object goes away. Linux only.
#pragma once

#include <cstdint>
#include <string>

#include "support/process.h"
#include "support/temp_dir.h"

struct LinkEmulatorOptions {
  std::string rate = "10g";
  std::string rttMs = "0";
  uint64_t cutAfter = 0;        // cut each connection after this many bytes to the client; 0: never
  uint64_t cutConnections = 0;  // only the first N connections that get that far; 0: every one
};

class LinkEmulatorFixture {
 public:
  bool Start(int upstreamPort, const LinkEmulatorOptions& options);
  int port() const { return port_; }
  std::string Diagnostics() const { return failure_; }
  // The counters line the emulator writes on SIGUSR1, without its CPU time
  // and span.
  std::string Stats();
  // One counter of that line ("connections", "up_bytes", "down_bytes").
  uint64_t Counter(const std::string& name);

 private:
  bool Fail(const std::string& why);

  TempDir dir_;
  BackgroundProcess process_;
  int port_ = 0;
  std::string failure_;
};
