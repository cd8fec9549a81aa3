/*
 * Starts the Linux ingest server with a self-signed certificate, which therefore serves as its own
 * CA file. Start makes the certificate, points both CA paths at it and launches the program.
 * Distrust leaves the server running and swaps only the CA file that Environment names, so the
 * environment has to be fetched and applied again afterwards.
 */
#include "support/ingest_server.h"

#include <filesystem>

std::string IngestServerProgram() { return std::string(VEX_BIN_DIR) + "/ingest-server"; }

TestCertificate MakeTestCertificate(const TempDir& dir, const std::string& name, const std::string& altNames) {
  TestCertificate c{dir.File(name + ".pem"), dir.File(name + ".key")};
  // "-nodes" leaves the key unencrypted, so the server can load it without a passphrase. The host
  // names go into subjectAltName, where TLS clients look for them.
  ProcessResult r = RunHostCommand({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                                    "-subj", "/CN=localhost", "-addext", "subjectAltName=" + altNames, "-keyout",
                                    c.keyPath, "-out", c.certPath},
                                   dir.path());
  // Empty paths are the failure signal that Start and Distrust test for.
  if (!r.started || r.exitCode != 0) return {};
  return c;
}

TestIngestServer::~TestIngestServer() { Stop(); }

bool TestIngestServer::Start(int status, const std::string& altNames, const std::string& tlsMax, bool endlessBody) {
  failure_.clear();
  const std::string program = IngestServerProgram();
  if (!FileExists(program)) return Fail(program + " is not built");
  certificate_ = MakeTestCertificate(dir_, "ingest", altNames);
  if (certificate_.certPath.empty()) return Fail("openssl could not make the test certificate for " + altNames);
  caPath_ = certificate_.certPath;
  environmentCa_ = caPath_;
  status_ = status;
  tlsMax_ = tlsMax;
  endlessBody_ = endlessBody;
  auto argvFor = [&](int port) {
    // Output() is what this server printed, not an earlier attempt.
    std::filesystem::remove(dir_.File("server.log"));
    std::vector<std::string> argv = {program, "--port", std::to_string(port), "--cert", certificate_.certPath,
                                     "--key", certificate_.keyPath, "--out", dir_.File("events.jsonl"), "--status",
                                     std::to_string(status)};
    if (!tlsMax.empty()) {
      argv.push_back("--tls-max");
      argv.push_back(tlsMax);
    }
    if (endlessBody_) {
      argv.push_back("--endless-body");
      argv.push_back("1");
    }
    return argv;
  };
  std::string why;
  // The start helper works on a BackgroundProcess, hence local() in place of
  // HostBackgroundProcess::Start.
  if (StartServerOnFreePort(process_.local(), argvFor, dir_.path(), dir_.File("server.log"), &port_, &why)) {
    return true;
  }
  return Fail("ingest-server " + why);
}

void TestIngestServer::Stop() { process_.Stop(); }

bool TestIngestServer::Distrust() {
  // A well-formed certificate that did not sign the server's, so verification against it fails.
  // caPath_ still names the right one.
  environmentCa_ = MakeTestCertificate(dir_, "stranger").certPath;
  return !environmentCa_.empty();
}

EnvList TestIngestServer::Environment() const {
  return {{"VEX_INGEST_HOST", "127.0.0.1"}, {"VEX_INGEST_PORT", std::to_string(port_)},
          {"VEX_CA_BUNDLE", environmentCa_}};
}
