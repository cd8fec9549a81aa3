// Debian's nginx as a content-delivery server for tests: an unprivileged
// single process on a free 127.0.0.1 port, with a generated configuration
// serving one folder. Configuration, pid, log and temporary paths all live
// in a folder of the fixture's own. Stopped when the object goes away.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "support/process.h"
#include "support/temp_dir.h"

struct NginxOptions {
  std::string root;            // folder served at "/"
  uint64_t limitRateBytes = 0; // per-connection limit (limit_rate), 0 = none
  bool ignoreRanges = false;   // answer every Range request with the whole file (200)
};

class NginxFixture {
 public:
  NginxFixture() = default;
  ~NginxFixture();
  NginxFixture(const NginxFixture&) = delete;
  NginxFixture& operator=(const NginxFixture&) = delete;

  // False when nginx is not installed or did not start listening; the
  // reason and nginx's logs are then printed and kept in Diagnostics().
  bool Start(const NginxOptions& options);
  void Stop();
  int port() const { return port_; }
  // "http://127.0.0.1:<port>/"
  std::string BaseUrl() const;
  // nginx's error log, for failure messages.
  std::string ErrorLog() const;
  // One line per answered request: "<uri>|<status>|<Range>|<If-Range>|<body
  // bytes sent>", empty for a header the request did not carry.
  std::string AccessLog() const;
  // Why Start failed (empty after a good start), with nginx's error log and
  // what it printed.
  std::string Diagnostics() const;

 private:
  bool Fail(const std::string& why);

  TempDir prefix_;
  BackgroundProcess process_;
  int port_ = -1;
  std::string failure_;
};

// Where Debian installs nginx.
inline constexpr const char* kNginxBinary = "/usr/sbin/nginx";
