// Whole runs of the downloader against the local ingest endpoint: which
// events a run sends, in which order, with which sequence numbers.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "buildinfo/build_info.h"
#include "platform/image_section.h"
#include "support/gvs_server_fixture.h"
#include "support/ingest_server.h"
#include "support/nginx_fixture.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

// The built program is run in place here, not copied, so its own folder must play no part;
// RunDownloader therefore passes -workingdir every time. The same path is read again for the build
// data, which ties the expected values to the binary that ran.
const std::string kProgram = std::string(VEX_BIN_DIR) + "/vexdownloader";

struct DownloaderRun {
  ProcessResult process;
  std::string log;
};

// Runs the program once and collects its result and log. The folder is both the start directory
// and the -workingdir, so the configuration, the log and the data folders share one place. The
// caller must write vexconfig.json into it beforehand, unless its absence is what is being tested.
DownloaderRun RunDownloader(const TempDir& dir, const TestIngestServer& server) {
  EnvList env = server.Environment();
  env.push_back({"DISPLAY", "\x01"});
  // Points at a name that nothing in these tests creates.
  env.push_back({"VEX_HKCU_FILE", dir.File("missing.reg")});
  env.push_back({"XDG_DATA_HOME", dir.File("data")});
  env.push_back({"TMPDIR", dir.path()});
  DownloaderRun run;
  run.process = RunProcess({kProgram, "-workingdir", dir.path(), "-windowmode", "hidden"}, dir.path(), env, 120000);
  run.log = ReadFileBytes(dir.File("vexdownloader.log"));
  return run;
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// Plain substring search without JSON parsing, so expected fragments must match the sent text
// exactly: no space after a colon, and quotes just where the event has them.
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// googletest builds a new fixture for each test, so every test starts with its own endpoint and an
// empty event list. The fatal assertion in SetUp keeps the test body from running when the
// endpoint did not start.
class TelemetryRun : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.Start()) << server_.Diagnostics(); }

  TestIngestServer server_;
};

TEST_F(TelemetryRun, ConfigurationErrorSendsOnlyTheConfigErrorEvent) {
  struct Case {
    const char* name;
    const char* config;  // nullptr: no file
    const char* errorType;
  };
  // Each row fails at a later stage than the one before: there is no file to open, then the text
  // is cut off after its first brace, then the JSON parses but its entry has a project and none of
  // the other settings.
  const Case cases[] = {
      {"missing file", nullptr, "IOError"},
      {"not JSON", "{", "ParseError"},
      {"entry without fields", "{\"downloadsubconfigs\": [{\"project\": \"p\"}]}", "ValidateError"},
  };
  // One endpoint serves all the cases, so its events pile up: the expected sizes are 1, 2 and 3,
  // and the newest event is at the back. Checking for exactly one more also catches a run that
  // sends an extra shutdown event.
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
    // Every case is a new process, so numbering starts again at 0 although the endpoint already
    // holds events from earlier cases.
    EXPECT_TRUE(Contains(e, "\"sequence\":0")) << e;
    EXPECT_TRUE(Contains(e, "\"error_type\":" + Quoted(c.errorType))) << c.name << " " << e;
    EXPECT_TRUE(Contains(e, "\"filepath\":\"vexconfig.json\"")) << e;
    before = events.size();
  }
}

TEST_F(TelemetryRun, UnreachableGameVariablesServiceSendsOnlyTheShutdownEvent) {
  TempDir dir;
  // Nothing listens on this port, so the connection is refused at once and the test does not
  // depend on the timeouts below.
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
  // The failed game-variables request is the one listed error: no file, its
  // curl code, source GVS.
  EXPECT_TRUE(Contains(events[0], "\"error_filename\":[\"\"]")) << events[0];
  // 7 is curl's code for a connection that could not be made; a timeout would give 28.
  EXPECT_TRUE(Contains(events[0], "\"error_code\":[\"7\"]")) << events[0];
  EXPECT_TRUE(Contains(events[0], "\"error_source\":[\"GVS\"]")) << events[0];

  // The headers carry what the build wrote into the program's section.
  std::optional<std::vector<uint8_t>> section = platform::ReadImageSection(kProgram, "buildinf");
  ASSERT_TRUE(section.has_value());
  // The parser receives only a pointer, so the size must be confirmed before it reads the section.
  ASSERT_EQ(section->size(), kBuildInfoSectionSize);
  BuildInfo info;
  BuildInfo_ParseSection(section->data(), &info);
  EXPECT_TRUE(Contains(events[0], "\"p4_branch\":" + Quoted(info.branch))) << events[0];
  EXPECT_TRUE(Contains(events[0], "\"p4_depot\":" + Quoted(info.depot))) << events[0];
  EXPECT_TRUE(Contains(events[0], "\"code_changelist_number\":" + std::to_string(info.changelist))) << events[0];
  EXPECT_TRUE(Contains(events[0], "\"user_session_id\":\"")) << events[0];
  EXPECT_FALSE(Contains(events[0], "\"user_session_id\":\"0\"")) << "the random source was initialised";
}

// The game-variables service and a content-delivery server for one run:
// version 7 of entry "alpha" with its four files.
class ServedRun {
 public:
  // False (with the reason and the stand-in's log) when a stand-in did not
  // start.
  bool Start(const std::string& samplingValue, std::string* why) {
    // The two keys must match versionVariable and telemetrySamplingVariable in Config, since the
    // program looks the values up by those names. The sampling value is passed as text: the tests
    // use "0" for a run that sends just the shutdown event and "100" for one that sends all three.
    if (!gvs_.Start("{\"configs\": {\"cfg\": {\"default\": [{\"key\": \"vexVersion\", \"value\": \"7\"}, "
                    "{\"key\": \"vexSampling\", \"value\": \"" + samplingValue + "\"}]}}}",
                    "/dev", "ok", "dev")) {
      *why = gvs_.Diagnostics();
      return false;
    }
    std::filesystem::create_directories(www_.File("7"));
    // The names follow from the settings in Config: basefilename core, engineVersion 9.1 and
    // vexRestrict pc give manifest_core_9.1.pc.txt, inside a folder named after version 7.
    // Changing one side without the other turns the downloads into 404 answers.
    for (const char* name : {"manifest_core_9.1.pc.txt", "pack_core_9.1.pc.bin", "dev_manifest_core_9.1.pc.txt",
                             "dev_pack_core_9.1.pc.bin"}) {
      WriteFileBytes(www_.File("7/") + name, std::string("contents of ") + name);
    }
    NginxOptions options;
    options.root = www_.path();
    if (!cdn_.Start(options)) {
      *why = cdn_.Diagnostics();
      return false;
    }
    return true;
  }

  // Takes a served file away, so that its download ends with 404.
  void Withhold(const std::string& name) { std::filesystem::remove(www_.File("7/" + name)); }

  // Needs a successful Start first, because both addresses come from the running servers.
  std::string Config(const std::string& projectDirectory) const {
    return "{\"downloadsubconfigs\": [{\"project\": \"alpha\", \"projectDirectory\": \"" + projectDirectory +
           "\", \"gvsURL\": \"" + gvs_.Url() + "\", \"configId\": \"cfg\", \"cdnURL\": \"" + cdn_.BaseUrl() +
           "\", \"basefilename\": \"core\", \"vexRestrict\": \"pc\", \"engineVersion\": \"9.1\", "
           "\"versionVariable\": \"vexVersion\", \"telemetrySamplingVariable\": \"vexSampling\"}]}";
  }

  // Runs the downloader for entry "alpha" in `dir`; with `withProjectDirectory`
  // its project directory exists, so its files are really fetched.
  DownloaderRun Run(const TempDir& dir, const TestIngestServer& server, bool withProjectDirectory) const {
    if (withProjectDirectory) std::filesystem::create_directories(dir.File("alpha"));
    WriteFileBytes(dir.File("vexconfig.json"), Config(dir.File("alpha")));
    return RunDownloader(dir, server);
  }

 private:
  // Declared first and so destroyed last: the served folder outlives the content server that reads
  // from it.
  TempDir www_;
  NginxFixture cdn_;
  GvsServerFixture gvs_;
};

// Reduces each event to its kind and sequence number, in the order the endpoint lists them, so one
// comparison checks both. An event of another kind is left out.
std::vector<std::string> MessageOrder(const std::vector<std::string>& events) {
  std::vector<std::string> order;
  for (const std::string& e : events) {
    for (const char* kind : {"download_start", "download_complete", "shutdown", "config_error"}) {
      if (Contains(e, "\"message_name\":\"mote_event_vex_downloader_" + std::string(kind) + "\"")) {
        // 11 is the length of the searched key with its quotes and colon; the number runs from
        // there to the next comma. A download_complete event with "sequence":1, becomes
        // "download_complete 1".
        std::string sequence = e.substr(e.find("\"sequence\":") + 11);
        order.push_back(std::string(kind) + " " + sequence.substr(0, sequence.find(',')));
      }
    }
  }
  return order;
}

TEST_F(TelemetryRun, NotSampledRunSendsOnlyTheShutdownEvent) {
  ServedRun served;
  std::string why;
  ASSERT_TRUE(served.Start("0", &why)) << why;
  TempDir dir;
  DownloaderRun run = served.Run(dir, server_, false);
  EXPECT_EQ(run.process.exitCode, 0);
  // The shutdown event has number 0 here but 2 in a sampled run: events that are not sent use up
  // no number.
  EXPECT_EQ(MessageOrder(server_.Events()), std::vector<std::string>({"shutdown 0"})) << run.log;
}

TEST_F(TelemetryRun, SampledRunThatDownloadsSendsStartCompleteAndShutdown) {
  ServedRun served;
  std::string why;
  ASSERT_TRUE(served.Start("100", &why)) << why;
  TempDir dir;
  // The project directory exists, so the four files are really fetched.
  DownloaderRun run = served.Run(dir, server_, true);
  EXPECT_EQ(run.process.exitCode, 0);
  std::vector<std::string> events = server_.Events();
  // Fatal, because the checks below index all three events.
  ASSERT_EQ(MessageOrder(events),
            std::vector<std::string>({"download_start 0", "download_complete 1", "shutdown 2"}))
      << run.log << server_.Output();
  EXPECT_TRUE(Contains(events[1], "\"total_skipped_file_count\":\"0\"")) << events[1];
  EXPECT_FALSE(Contains(events[2], "\"error_url\"")) << events[2];
  EXPECT_TRUE(Contains(events[0], "\"entry_project_name\":[\"alpha\"]")) << events[0];
  // The version is a bare number in its list, while the counts are quoted strings.
  EXPECT_TRUE(Contains(events[0], "\"entry_vex_version\":[7]")) << events[0];
  EXPECT_TRUE(Contains(events[0], "\"entry_file_count\":[\"4\"]")) << events[0];
  EXPECT_TRUE(Contains(events[1], "\"total_failed_file_count\":\"0\"")) << events[1];
  EXPECT_TRUE(Contains(events[1], "\"entry_file_count\":[\"4\"]")) << events[1];
}

TEST_F(TelemetryRun, ShutdownEventListsTheFailedDownloadWithItsDestination) {
  ServedRun served;
  std::string why;
  ASSERT_TRUE(served.Start("100", &why)) << why;
  served.Withhold("dev_pack_core_9.1.pc.bin");
  TempDir dir;
  DownloaderRun run = served.Run(dir, server_, true);
  EXPECT_EQ(run.process.exitCode, 0);
  std::vector<std::string> events = server_.Events();
  // A failed file does not stop the run: the complete event is still sent and counts it, and the
  // exit code stays 0.
  ASSERT_EQ(MessageOrder(events),
            std::vector<std::string>({"download_start 0", "download_complete 1", "shutdown 2"}))
      << run.log << server_.Output();
  EXPECT_TRUE(Contains(events[1], "\"total_failed_file_count\":\"1\"")) << events[1];
  const std::string& shutdown = events[2];
  // The error names the local destination, not the address: the project directory, /main/extvex/,
  // the version and the file name.
  EXPECT_TRUE(Contains(shutdown, "\"error_filename\":[" +
                                     Quoted(dir.File("alpha") + "/main/extvex/7/dev_pack_core_9.1.pc.bin") + "]"))
      << shutdown;
  // For a file download the code is the HTTP status, unlike the curl code listed when the
  // game-variables service cannot be reached.
  EXPECT_TRUE(Contains(shutdown, "\"error_code\":[\"404\"]")) << shutdown;
  EXPECT_TRUE(Contains(shutdown, "\"error_source\":[\"FILE_DOWNLOAD\"]")) << shutdown;
}

// An endpoint that answers 200 and then never stops sending: the answer's
// body is not what an upload waits for, so the run ends as usual.
TEST_F(TelemetryRun, AnswerWhoseBodyNeverEndsDoesNotHoldTheRun) {
  // A second endpoint beside the fixture's own, which this run never contacts; events must be read
  // from this one.
  TestIngestServer endless;
  ASSERT_TRUE(endless.Start(200, "DNS:localhost,IP:127.0.0.1", {}, true)) << endless.Diagnostics();
  ServedRun served;
  std::string why;
  ASSERT_TRUE(served.Start("100", &why)) << why;
  TempDir dir;
  DownloaderRun run = served.Run(dir, endless, true);
  EXPECT_FALSE(run.process.timedOut) << "the run waited for the answer's body";
  EXPECT_EQ(run.process.exitCode, 0);
  EXPECT_EQ(MessageOrder(endless.Events()),
            std::vector<std::string>({"download_start 0", "download_complete 1", "shutdown 2"}))
      << run.log << endless.Output();
  EXPECT_FALSE(Contains(run.log, "NETWORK]")) << run.log;
  // The telemetry endpoint's behaviour must not cost the run its files either.
  EXPECT_TRUE(FileExists(dir.File("alpha/main/extvex/7/dev_pack_core_9.1.pc.bin"))) << run.log;
}

}  // namespace
