// tools/ingest-server on loopback with a certificate made for the test.
//
// Under Wine the server is the Linux build's, started through the
// host-command service; its certificate comes from a CA in the user's Root
// store, and the downloader is pointed at "localhost" (WinHTTP there
// refuses certificates for IP literals).
#pragma once

#include <string>
#include <vector>

#include "support/host_command.h"
#include "support/process.h"
#include "support/temp_dir.h"

// A server certificate with its key, by default for localhost and
// 127.0.0.1: self-signed on Linux; under Wine issued by a test CA of the
// test process, which the user's Root store trusts from the first use on
// (Wine's chain engine reads that store once per process, so a CA added
// later would not count).
struct TestCertificate {
  std::string certPath;
  std::string keyPath;
};
// Made with the host's openssl into `dir`; empty paths when openssl failed.
TestCertificate MakeTestCertificate(const TempDir& dir, const std::string& name,
                                    const std::string& altNames = "DNS:localhost,IP:127.0.0.1");

// The stand-in program on the host.
std::string IngestServerProgram();

class TestIngestServer {
 public:
  TestIngestServer() = default;
  ~TestIngestServer();
  TestIngestServer(const TestIngestServer&) = delete;
  TestIngestServer& operator=(const TestIngestServer&) = delete;

  // Starts the server answering `status`, with a certificate naming
  // `altNames`, the answer's body endless when asked; true once it accepts
  // connections. On failure the reason and the server's output are printed
  // and kept in Diagnostics().
  bool Start(int status = 200, const std::string& altNames = "DNS:localhost,IP:127.0.0.1",
             const std::string& tlsMax = {}, bool endlessBody = false);
  void Stop();
  // From now on the downloader does not trust the server's certificate
  // (Linux: another CA file in the environment; Windows: the server starts
  // again with a certificate of a CA nobody trusts).
  bool Distrust();

  int port() const { return port_; }
  // The CA file that vouches for the server's certificate.
  const std::string& caPath() const { return caPath_; }
  const std::string& folder() const { return dir_.path(); }
  // The recorded JSON lines, one per received event.
  std::vector<std::string> Events() const;
  // What the server printed (rejections).
  std::string Output() const;
  // Environment that points the downloader's telemetry at this server.
  EnvList Environment() const;
  // Why Start failed (empty after a good start), with the server's output.
  std::string Diagnostics() const;

 private:
  bool Fail(const std::string& why);

  // Windows: starts the server process with certificate_ on a free port.
  bool Launch();

  TempDir dir_;
  TestCertificate certificate_;
  std::string caPath_;
  std::string environmentCa_;  // the CA file the environment names
  HostBackgroundProcess process_;
  int port_ = 0;
  int status_ = 200;
  std::string tlsMax_;
  bool endlessBody_ = false;
  std::string failure_;
};

// Sets environment variables for the lifetime of the object, restoring
// the previous values afterwards.
class ScopedEnvironment {
 public:
  explicit ScopedEnvironment(const EnvList& values);
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::vector<std::pair<std::string, std::pair<bool, std::string>>> previous_;
};
