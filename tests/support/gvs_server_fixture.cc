/*
 * Runs one gvs-server process out of a temporary folder that holds its variables, output and
 * request log. Start stores the prefix and port that Url joins later. Its failures go through
 * Fail, and the stored reason is what makes Diagnostics return text.
 */
#include "support/gvs_server_fixture.h"

#include <sstream>

#include "support/fixture_report.h"
#include "support/gvs_token_signer.h"

bool GvsServerFixture::Start(const std::string& variablesJson, const std::string& prefix, const std::string& mode,
                             const std::string& keyName) {
  prefix_ = prefix;
  failure_.clear();
  const std::string program = std::string(VEX_BIN_DIR) + "/gvs-server";
  if (!FileExists(program)) return Fail(program + " is not built");
  WriteFileBytes(dir_.File("variables.json"), variablesJson);
  // The port is known only once StartServerOnFreePort supplies it, so the command line is built
  // from that argument.
  auto argvFor = [&](int port) {
    return std::vector<std::string>{program,
                                    "--port", std::to_string(port),
                                    "--bind", "127.0.0.1",
                                    "--key", FixtureKeyPath(keyName),
                                    "--variables", dir_.File("variables.json"),
                                    "--prefix", prefix,
                                    "--mode", mode,
                                    "--request-log", dir_.File("requests.jsonl")};
  };
  std::string why;
  if (StartServerOnFreePort(process_, argvFor, dir_.path(), dir_.File("server.out"), &port_, &why)) return true;
  return Fail("gvs-server " + why);
}

bool GvsServerFixture::Fail(const std::string& why) {
  // Must be set before Diagnostics is called, which returns nothing while the reason is empty.
  failure_ = why;
  PrintFixtureFailure(Diagnostics());
  return false;
}

std::string GvsServerFixture::Diagnostics() const {
  if (failure_.empty()) return {};
  return FixtureReport("gvs-server", failure_, {{"output", dir_.File("server.out")}});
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
