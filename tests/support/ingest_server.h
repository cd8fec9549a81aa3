// tools/ingest-server on loopback with a certificate made for the test.
#pragma once

#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"

// A self-signed certificate with its key, by default for localhost and
// 127.0.0.1.
struct TestCertificate {
  std::string certPath;
  std::string keyPath;
};
// Made with openssl into `dir`; empty paths when openssl failed.
TestCertificate MakeTestCertificate(const TempDir& dir, const std::string& name,
                                    const std::string& altNames = "DNS:localhost,IP:127.0.0.1");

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

  int port() const { return port_; }
  const std::string& caPath() const { return certificate_.certPath; }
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

  TempDir dir_;
  TestCertificate certificate_;
  BackgroundProcess process_;
  int port_ = 0;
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
