#include "support/ingest_server.h"

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "support/fixture_report.h"

TestCertificate MakeTestCertificate(const TempDir& dir, const std::string& name, const std::string& altNames) {
  TestCertificate c{dir.File(name + ".pem"), dir.File(name + ".key")};
  ProcessResult r = RunProcess({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                                "-subj", "/CN=localhost", "-addext", "subjectAltName=" + altNames,
                                "-keyout", c.keyPath, "-out", c.certPath},
                               dir.path());
  if (!r.started || r.exitCode != 0) return {};
  return c;
}

TestIngestServer::~TestIngestServer() { Stop(); }

bool TestIngestServer::Start(int status, const std::string& altNames, const std::string& tlsMax, bool endlessBody) {
  failure_.clear();
  const std::string program = std::string(VEX_BIN_DIR) + "/ingest-server";
  if (!FileExists(program)) return Fail(program + " is not built");
  certificate_ = MakeTestCertificate(dir_, "ingest", altNames);
  if (certificate_.certPath.empty()) return Fail("openssl could not make the test certificate for " + altNames);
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
    if (endlessBody) {
      argv.push_back("--endless-body");
      argv.push_back("1");
    }
    return argv;
  };
  std::string why;
  if (StartServerOnFreePort(process_, argvFor, dir_.path(), dir_.File("server.log"), &port_, &why)) return true;
  return Fail("ingest-server " + why);
}

bool TestIngestServer::Fail(const std::string& why) {
  failure_ = why;
  PrintFixtureFailure(Diagnostics());
  return false;
}

std::string TestIngestServer::Diagnostics() const {
  if (failure_.empty()) return {};
  return FixtureReport("ingest-server", failure_, {{"output", dir_.File("server.log")}});
}

void TestIngestServer::Stop() {
  if (process_.pid() > 0) process_.Stop();
}

std::vector<std::string> TestIngestServer::Events() const {
  std::vector<std::string> lines;
  std::istringstream in(ReadFileBytes(dir_.File("events.jsonl")));
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

std::string TestIngestServer::Output() const { return ReadFileBytes(dir_.File("server.log")); }

EnvList TestIngestServer::Environment() const {
  return {{"VEX_INGEST_HOST", "127.0.0.1"}, {"VEX_INGEST_PORT", std::to_string(port_)},
          {"VEX_CA_BUNDLE", certificate_.certPath}};
}

ScopedEnvironment::ScopedEnvironment(const EnvList& values) {
  for (const auto& [name, value] : values) {
    const char* old = std::getenv(name.c_str());
    previous_.push_back({name, {old != nullptr, old != nullptr ? old : ""}});
    if (value == "\x01") {
      unsetenv(name.c_str());
    } else {
      setenv(name.c_str(), value.c_str(), 1);
    }
  }
}

ScopedEnvironment::~ScopedEnvironment() {
  for (auto it = previous_.rbegin(); it != previous_.rend(); ++it) {
    if (it->second.first) {
      setenv(it->first.c_str(), it->second.second.c_str(), 1);
    } else {
      unsetenv(it->first.c_str());
    }
  }
}
