#include "support/ingest_server.h"

#include <cstdlib>
#include <sstream>

bool TestIngestServer::Launch() {
  std::vector<std::string> argv = {IngestServerProgram(), "--port", std::to_string(port_), "--cert",
                                   certificate_.certPath, "--key", certificate_.keyPath, "--out",
                                   dir_.File("events.jsonl"), "--status", std::to_string(status_)};
  if (!tlsMax_.empty()) {
    argv.push_back("--tls-max");
    argv.push_back(tlsMax_);
  }
  if (!process_.Start(argv, dir_.path(), dir_.File("server.log"))) return false;
  return WaitForTcpPort(port_, 10000);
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
