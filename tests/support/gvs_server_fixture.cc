#include "support/gvs_server_fixture.h"

#include <sstream>

#include "support/gvs_token_signer.h"

bool GvsServerFixture::Start(const std::string& variablesJson, const std::string& prefix, const std::string& mode,
                             const std::string& keyName) {
  prefix_ = prefix;
  WriteFileBytes(dir_.File("variables.json"), variablesJson);
  port_ = FindFreePort();
  std::vector<std::string> argv = {std::string(VEX_BIN_DIR) + "/gvs-server",
                                   "--port", std::to_string(port_),
                                   "--bind", "127.0.0.1",
                                   "--key", FixtureKeyPath(keyName),
                                   "--variables", dir_.File("variables.json"),
                                   "--prefix", prefix,
                                   "--mode", mode,
                                   "--request-log", dir_.File("requests.jsonl")};
  if (!process_.Start(argv, dir_.path(), {}, dir_.File("server.out"))) return false;
  return WaitForTcpPort(port_, 10000);
}

std::string GvsServerFixture::Url() const {
  return "http://127.0.0.1:" + std::to_string(port_) + prefix_ + "/";
}

std::vector<std::string> GvsServerFixture::RequestLog() const {
  std::vector<std::string> lines;
  std::istringstream in(ReadFileBytes(dir_.File("requests.jsonl")));
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}
