// A gvs-server on loopback for one test, stopped when the object goes away.
#pragma once

#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"

class GvsServerFixture {
 public:
  GvsServerFixture() = default;
  GvsServerFixture(const GvsServerFixture&) = delete;
  GvsServerFixture& operator=(const GvsServerFixture&) = delete;

  // Starts gvs-server signing with the fixture key `keyName`, serving the
  // variables file text `variablesJson` below `prefix`. On failure the
  // reason and the server's output are printed and kept in Diagnostics().
  bool Start(const std::string& variablesJson, const std::string& prefix = "/prod", const std::string& mode = "ok",
             const std::string& keyName = "prod");

  // "http://127.0.0.1:<port><prefix>/", the gvsURL of an entry.
  std::string Url() const;
  // The request log, one JSON line per request.
  std::vector<std::string> RequestLog() const;
  // Why Start failed (empty after a good start), with the server's output.
  std::string Diagnostics() const;

 private:
  bool Fail(const std::string& why);

  TempDir dir_;
  BackgroundProcess process_;
  int port_ = 0;
  std::string prefix_;
  std::string failure_;
};
