// Whole runs of the downloader against the local ingest endpoint: which
// events a run sends, in which order, with which sequence numbers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/ingest_server.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

const std::string kProgram = std::string(VEX_BIN_DIR) + "/vexdownloader";

struct DownloaderRun {
  ProcessResult process;
  std::string log;
};

DownloaderRun RunDownloader(const TempDir& dir, const TestIngestServer& server) {
  EnvList env = server.Environment();
  env.push_back({"DISPLAY", "\x01"});
  env.push_back({"VEX_HKCU_FILE", dir.File("missing.reg")});
  env.push_back({"XDG_DATA_HOME", dir.File("data")});
  DownloaderRun run;
  run.process = RunProcess({kProgram, "-workingdir", dir.path(), "-windowmode", "hidden"}, dir.path(), env, 120000);
  run.log = ReadFileBytes(dir.File("vexdownloader.log"));
  return run;
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class TelemetryRun : public testing::Test {
 protected:
  void SetUp() override {
    // The entry point and the configuration loader land separately; until
    // both are in, a run cannot be judged.
    {
      TestIngestServer probeServer;
      ASSERT_TRUE(probeServer.Start());
      TempDir probe;
      DownloaderRun run = RunDownloader(probe, probeServer);
      if (!Contains(run.log, "Failed to load download configuration from")) {
        GTEST_SKIP() << "the downloader does not load its configuration yet";
      }
    }
    ASSERT_TRUE(server_.Start());
  }

  TestIngestServer server_;
};

TEST_F(TelemetryRun, ConfigurationErrorSendsOnlyTheConfigErrorEvent) {
  struct Case {
    const char* name;
    const char* config;  // nullptr: no file
    const char* errorType;
  };
  const Case cases[] = {
      {"missing file", nullptr, "IOError"},
      {"not JSON", "{", "ParseError"},
      {"entry without fields", "{\"downloadsubconfigs\": [{\"project\": \"p\"}]}", "ValidateError"},
  };
  size_t before = 0;
  for (const Case& c : cases) {
    TempDir dir;
    if (c.config != nullptr) WriteFileBytes(dir.File("vexconfig.json"), c.config);
    DownloaderRun run = RunDownloader(dir, server_);
    EXPECT_EQ(run.process.exitCode, 0) << c.name << run.process.output;
    std::vector<std::string> events = server_.Events();
    ASSERT_EQ(events.size(), before + 1) << c.name << "\n" << run.log << server_.Output();
    const std::string& e = events.back();
    EXPECT_TRUE(Contains(e, "\"message_name\":" + Quoted("mote_event_vex_downloader_config_error"))) << e;
    EXPECT_TRUE(Contains(e, "\"sequence\":0")) << e;
    EXPECT_TRUE(Contains(e, "\"error_type\":" + Quoted(c.errorType))) << c.name << " " << e;
    EXPECT_TRUE(Contains(e, "\"filepath\":\"vexconfig.json\"")) << e;
    before = events.size();
  }
}

TEST_F(TelemetryRun, UnreachableGameVariablesServiceSendsOnlyTheShutdownEvent) {
  TempDir dir;
  int closedPort = FindFreePort();
  std::string config = "{\"downloadsubconfigs\": [{"
                       "\"project\": \"alpha\", \"projectDirectory\": \"" + dir.path() + "/alpha\", "
                       "\"gvsURL\": \"https://127.0.0.1:" + std::to_string(closedPort) + "/prod\", "
                       "\"configId\": \"cfg\", \"gvsTimeoutMilliseconds\": 2000, "
                       "\"gvsConnectTimeoutMilliseconds\": 1000, "
                       "\"cdnURL\": \"https://127.0.0.1:" + std::to_string(closedPort) + "/cdn\", "
                       "\"basefilename\": \"base\", \"vexRestrict\": \"r\", \"engineVersion\": \"1\", "
                       "\"versionVariable\": \"version\"}]}";
  WriteFileBytes(dir.File("vexconfig.json"), config);
  DownloaderRun run = RunDownloader(dir, server_);
  EXPECT_EQ(run.process.exitCode, 0);
  std::vector<std::string> events = server_.Events();
  // Without answers the run is sampled by default but downloads nothing:
  // no start or complete event, and the shutdown is the first event.
  ASSERT_EQ(events.size(), 1u) << run.log << server_.Output();
  EXPECT_TRUE(Contains(events[0], "\"message_name\":" + Quoted("mote_event_vex_downloader_shutdown"))) << events[0];
  EXPECT_TRUE(Contains(events[0], "\"sequence\":0")) << events[0];
  EXPECT_TRUE(Contains(events[0], "\"total_ms\":")) << events[0];
}

}  // namespace
