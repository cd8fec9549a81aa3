#include "support/ingest_server.h"

std::string IngestServerProgram() { return std::string(VEX_BIN_DIR) + "/ingest-server"; }

TestCertificate MakeTestCertificate(const TempDir& dir, const std::string& name, const std::string& altNames) {
  TestCertificate c{dir.File(name + ".pem"), dir.File(name + ".key")};
  ProcessResult r = RunHostCommand({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                                "-subj", "/CN=localhost", "-addext", "subjectAltName=" + altNames,
                                "-keyout", c.keyPath, "-out", c.certPath},
                               dir.path());
  if (!r.started || r.exitCode != 0) return {};
  return c;
}

TestIngestServer::~TestIngestServer() { Stop(); }

bool TestIngestServer::Start(int status, const std::string& altNames, const std::string& tlsMax) {
  certificate_ = MakeTestCertificate(dir_, "ingest", altNames);
  if (certificate_.certPath.empty()) return false;
  caPath_ = certificate_.certPath;
  environmentCa_ = caPath_;
  port_ = FindFreePort();
  status_ = status;
  tlsMax_ = tlsMax;
  return Launch();
}

void TestIngestServer::Stop() { process_.Stop(); }

bool TestIngestServer::Distrust() {
  environmentCa_ = MakeTestCertificate(dir_, "stranger").certPath;
  return !environmentCa_.empty();
}

EnvList TestIngestServer::Environment() const {
  return {{"VEX_INGEST_HOST", "127.0.0.1"}, {"VEX_INGEST_PORT", std::to_string(port_)},
          {"VEX_CA_BUNDLE", environmentCa_}};
}

