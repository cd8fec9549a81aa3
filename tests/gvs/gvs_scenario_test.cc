// GVS batches through the real transfer layer against gvs-server on
// loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/processing_context.h"
#include "gvs/crypto_provider.h"
#include "gvs/gvs_requests.h"
#include "support/gvs_log_capture.h"
#include "support/gvs_server_fixture.h"
#include "support/gvs_token_signer.h"

namespace {

// Served by the test server. The group's version 13 differs from the default 12, so the version in
// an answer shows which list was used. In mixed, index 1 is no object and index 2 has a number as
// value, while key a occurs twice.
const char kVariables[] = R"({"configs":{
  "core":{"default":[{"key":"version","value":"12"}],
          "groups":{"GROUPHASH":[{"key":"version","value":"13"}]}},
  "mixed":{"default":[{"key":"a","value":"1"},5,{"key":"b","value":7},{"key":"c","value":"3"},
                      {"key":"a","value":"4"}]}
}})";

std::string Sha512Hex(const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : OpensslDigest(text, "sha512").value_or("")) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

std::string VariablesFile() {
  std::string text = kVariables;
  // The 9 is the length of GROUPHASH. The group is filed under the hash of its ID because the
  // request carries that hash and not the ID itself.
  text.replace(text.find("GROUPHASH"), 9, Sha512Hex("group-7"));
  return text;
}

DownloadSubConfig GvsConfig(const std::string& url, const std::string& configId, const std::string& groupId = "") {
  DownloadSubConfig config;
  config.project = configId;
  config.gvsURL = url;
  config.configId = configId;
  config.gvsGroupID = groupId;
  // Ten seconds lies below the 30 s that RunGvsBatch waits, so a request that times out can still
  // end within the batch.
  config.gvsTimeoutMilliseconds = 10000;
  return config;
}

void Fill(ProcessingContext& context, std::vector<DownloadSubConfig> configs) {
  context.configs = std::move(configs);
  // Runs over context.configs and not over the parameter, which has been moved from. Entry i
  // belongs to config i, and the tests rely on that.
  for (const DownloadSubConfig& config : context.configs) context.entries.emplace_back(config);
}

// Runs StartGvs, the WaitGvs polling and ProcessGvsResponses. False when
// the transfer layer started no request although the entries ask, or the
// batch did not finish within 30 s.
bool RunGvsBatch(ProcessingContext& context) {
  CreateGvsRequests(context);
  if (context.gvsRequestCount == 0) return false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!context.gvsRequests->AllFinished() && std::chrono::steady_clock::now() < deadline) {
    context.gvsRequests->Poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The loop ends by completion or by deadline; this tells the two apart, so that unfinished
  // answers are not processed.
  if (!context.gvsRequests->AllFinished()) return false;
  ProcessGvsResponses(*context.gvsRequests, context.entries);
  return true;
}

// Only the lines of the GVS, JWT, JSON, QK and CORE categories.
std::vector<std::string> GvsLines(const GvsLogCapture& log) {
  std::vector<std::string> lines;
  for (const std::string& line : log.Lines()) {
    // The space before and the colon after the name match the category field of a line rather than
    // the same letters inside a URL or message.
    for (const char* category : {" GVS: ", " JWT: ", " JSON: ", " QK: ", " CORE: "}) {
      if (line.find(category) != std::string::npos) {
        lines.push_back(line);
        // One match is enough; without the break a line naming two categories would be listed
        // twice.
        break;
      }
    }
  }
  return lines;
}

using Vars = std::vector<std::pair<std::string, std::string>>;

std::optional<Vars> VarsOf(const DynamicRuntimeEntry& entry) {
  if (!entry.gvsVariables) return std::nullopt;
  Vars vars;
  for (const GameVariable& v : *entry.gvsVariables) vars.emplace_back(v.key, v.value);
  return vars;
}

class GvsScenarioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(InitCryptoProvider());
    // No registry file: the group ID comes from the configuration.
    setenv("VEX_HKCU_FILE", (registryDir_.path() + "/missing.reg").c_str(), 1);
  }

  // Stays alive for the whole test, so the path set in SetUp lies in a directory of this test's
  // own.
  TempDir registryDir_;
};

// A macro and not a function, because ASSERT_TRUE returns from the function it stands in: here it
// must end the test itself.
#define ASSERT_GVS_BATCH_RUNS(context) \
  ASSERT_TRUE(RunGvsBatch(context)) << "no GVS request was started, or the batch did not finish in 30 s"

}  // namespace

TEST_F(GvsScenarioTest, GroupHeaderExactlyWhenTheEffectiveGroupIdIsSet) {
  GvsServerFixture server;
  ASSERT_TRUE(server.Start(VariablesFile())) << server.Diagnostics();
  struct Row {
    const char* name;
    std::string groupId;
    // When not empty it beats groupId: other with the override group-7 sends the hash of group-7
    // and gets version 13.
    std::wstring override;
    std::string header;  // empty: no header
    std::string version;
  } rows[] = {
      {"configured group", "group-7", L"", Sha512Hex("group-7"), "13"},
      {"no group", "", L"", "", "12"},
      {"override wins", "other", L"group-7", Sha512Hex("group-7"), "13"},
      {"unknown group falls back to default", "group-8", L"", Sha512Hex("group-8"), "12"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // One server serves all rows and its log keeps growing, so each row counts from here.
    size_t before = server.RequestLog().size();
    ProcessingContext context;
    context.gvsGroupIdOverride = row.override;
    Fill(context, {GvsConfig(server.Url(), "core", row.groupId)});
    ASSERT_GVS_BATCH_RUNS(context);
    std::vector<std::string> requests = server.RequestLog();
    ASSERT_EQ(requests.size(), before + 1);
    std::string header = row.header.empty() ? "null" : "\"" + row.header + "\"";
    EXPECT_EQ(requests.back(), R"({"path":"/prod/core/","gvs_id":)" + header + "}");
    EXPECT_EQ(VarsOf(context.entries[0]), (Vars{{"version", row.version}}));
  }
}

TEST_F(GvsScenarioTest, SameUrlTwiceSendsTwoRequests) {
  GvsServerFixture server;
  ASSERT_TRUE(server.Start(VariablesFile())) << server.Diagnostics();
  ProcessingContext context;
  Fill(context, {GvsConfig(server.Url(), "core"), GvsConfig(server.Url(), "core")});
  GvsLogCapture log;
  ASSERT_GVS_BATCH_RUNS(context);
  EXPECT_EQ(context.gvsRequestCount, 2u);
  EXPECT_EQ(server.RequestLog().size(), 2u);
  ASSERT_TRUE(context.entries[0].gvsRequestId && context.entries[1].gvsRequestId);
  // Different IDs keep the two answers apart although their URLs are equal.
  EXPECT_NE(*context.entries[0].gvsRequestId, *context.entries[1].gvsRequestId);
  for (const DynamicRuntimeEntry& entry : context.entries) EXPECT_EQ(VarsOf(entry), (Vars{{"version", "12"}}));
  EXPECT_TRUE(GvsLines(log).empty());
}

TEST_F(GvsScenarioTest, VariablesArrayWarningsKeepOrder) {
  GvsServerFixture server;
  ASSERT_TRUE(server.Start(VariablesFile())) << server.Diagnostics();
  ProcessingContext context;
  Fill(context, {GvsConfig(server.Url(), "mixed")});
  GvsLogCapture log;
  ASSERT_GVS_BATCH_RUNS(context);
  // Five elements, two dropped: those at index 1 and 2. The warnings count positions in the sent
  // array, so skipping 1 doesn't shift the 2.
  EXPECT_EQ(VarsOf(context.entries[0]), (Vars{{"a", "1"}, {"c", "3"}, {"a", "4"}}));
  EXPECT_EQ(GvsLines(log), (std::vector<std::string>{
                               "WARNING JSON: Skipping invalid variable at index 1 - not an object",
                               "WARNING JSON: Skipping variable at index 2 - missing or invalid 'value' field"}));
}

TEST_F(GvsScenarioTest, UnusableAnswersLeaveNoVariables) {
  // The first two rows differ in the parser: a wrong size is dropped without a line, while a
  // missing payload with size 0 parses to an empty token that DecodeJwt refuses with its own line.
  // The three signature rows log one line only, and the last fails at the key choice, as /live
  // holds none of prod, dev and cert.
  struct Row {
    const char* name;
    std::string mode;
    std::string keyName;
    std::string prefix;
    // "%ID" stands for the request id, "%URL" for the request URL.
    std::vector<std::string> lines;
  } rows[] = {
      {"size mismatch", "wrong-size", "prod", "/prod", {}},
      {"missing payload with size 0", "no-payload", "prod", "/prod",
       {"ERROR JSON: GvsResult missing or invalid 'payload' field", "ERROR JWT: JWT token is empty",
        "ERROR GVS: Failed to decode JWT token for request ID %ID"}},
      {"bad signature", "bad-signature", "prod", "/prod", {"ERROR GVS: Failed to decode JWT token for request ID %ID"}},
      {"HS256 keyed with the public key", "hs256", "prod", "/prod",
       {"ERROR GVS: Failed to decode JWT token for request ID %ID"}},
      {"signed by the dev key for a prod URL", "ok", "dev", "/prod",
       {"ERROR GVS: Failed to decode JWT token for request ID %ID"}},
      {"URL without a key word", "ok", "prod", "/live",
       {"ERROR JWT: Public RSA key or expected SHA256 is nullptr. Cannot continue.",
        "ERROR JWT: Public key for GVS is not valid. Cannot continue.",
        "ERROR GVS: Could not find a public key for URL %URL"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Mode, prefix and signing key are given at Start, so each row needs a server of its own.
    GvsServerFixture server;
    ASSERT_TRUE(server.Start(VariablesFile(), row.prefix, row.mode, row.keyName)) << server.Diagnostics();
    ProcessingContext context;
    Fill(context, {GvsConfig(server.Url(), "core")});
    GvsLogCapture log;
    ASSERT_GVS_BATCH_RUNS(context);
    EXPECT_EQ(context.entries[0].gvsVariables, std::nullopt);
    std::vector<std::string> expected;
    for (std::string line : row.lines) {
      // The request ID is known only once the batch has run, so the expected lines are completed
      // here.
      size_t id = line.find("%ID");
      if (id != std::string::npos) line.replace(id, 3, std::to_string(*context.entries[0].gvsRequestId));
      size_t url = line.find("%URL");
      if (url != std::string::npos) line.replace(url, 4, server.Url() + "core/");
      expected.push_back(line);
    }
    EXPECT_EQ(GvsLines(log), expected);
  }
}

TEST_F(GvsScenarioTest, FailedRequestIsLoggedWithItsUrl) {
  GvsServerFixture server;
  ASSERT_TRUE(server.Start(VariablesFile(), "/prod", "status500")) << server.Diagnostics();
  ProcessingContext context;
  Fill(context, {GvsConfig(server.Url(), "core"), GvsConfig(server.Url(), "unknown")});
  GvsLogCapture log;
  ASSERT_GVS_BATCH_RUNS(context);
  std::vector<std::string> lines = GvsLines(log);
  ASSERT_EQ(lines.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    std::string url = server.Url() + (i == 0 ? "core/" : "unknown/");
    // rfind with position 0 matches only at the start, so this is a prefix test; the error text
    // between prefix and ID is left open.
    EXPECT_EQ(lines[i].rfind("ERROR GVS: GVS request failed: " + url + " Error: ", 0), 0u) << lines[i];
    std::string id = "(ID: " + std::to_string(*context.entries[i].gvsRequestId) + ")";
    EXPECT_EQ(lines[i].substr(lines[i].size() - id.size()), id);
    EXPECT_EQ(context.entries[i].gvsVariables, std::nullopt);
  }
}

TEST_F(GvsScenarioTest, EntriesWithoutUrlOrConfigIdSendNothing) {
  ProcessingContext context;
  Fill(context, {GvsConfig("", "core"), GvsConfig("http://127.0.0.1:1/prod/", "")});
  // Called directly, because RunGvsBatch reports a batch without requests as a failure.
  CreateGvsRequests(context);
  // The request object is made even when no entry qualifies.
  ASSERT_NE(context.gvsRequests, nullptr);
  EXPECT_EQ(context.gvsRequestCount, 0u);
  EXPECT_FALSE(context.entries[0].gvsRequestId);
  EXPECT_FALSE(context.entries[1].gvsRequestId);
}
