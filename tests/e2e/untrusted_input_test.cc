// Whole runs of the downloader fed what it cannot trust: a game-variables
// answer built to exhaust the stack, a configuration that is not UTF-8, and
// folder names that are bytes rather than UTF-8. Every run must end
// normally, with the stated lines, and leave the user's files as they were
// meant to be.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "support/gvs_server_fixture.h"
#include "support/http_test_server.h"
#include "support/ingest_server.h"
#include "support/log_capture.h"
#include "support/nginx_fixture.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

const std::string kProgram = std::string(VEX_BIN_DIR) + "/vexdownloader";
const std::string kGvsServer = std::string(VEX_BIN_DIR) + "/gvs-server";
// A folder name in Latin-1: 0xE9 is no UTF-8.
const std::string kLatin1Folder = "caf\xe9";
const std::string kLatin1Shown = "caf\xef\xbf\xbd";

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

bool HasLine(const std::string& log, const std::string& line) {
  for (const std::string& l : logcapture::SplitLogLines(log)) {
    if (l == line) return true;
  }
  return false;
}

// The relative names of the files of entry `project` at version 7, below
// main/extvex (basefilename "<project>base", engine 2.1, restriction pc).
std::vector<std::string> NamesOf(const std::string& project) {
  std::string tail = "_" + project + "base_2.1.pc";
  return {"7/manifest" + tail + ".txt", "7/pack" + tail + ".bin", "7/dev_manifest" + tail + ".txt",
          "7/dev_pack" + tail + ".bin"};
}

std::string VersionFileName(const std::string& project) { return "version_" + project + "base_2.1.pc.json"; }

std::string EntryJson(const std::string& project, const std::string& projectDirectory, const std::string& gvsUrl,
                      const std::string& configId, const std::string& cdnUrl) {
  return "{\"project\": \"" + project + "\", \"projectDirectory\": \"" + projectDirectory + "\", \"gvsURL\": \"" +
         gvsUrl + "\", \"configId\": \"" + configId + "\", \"cdnURL\": \"" + cdnUrl + "\", \"basefilename\": \"" +
         project + "base\", \"vexRestrict\": \"pc\", \"engineVersion\": \"2.1\", \"versionVariable\": \"vexVersion\"}";
}

std::string ConfigJson(const std::vector<std::string>& entries) {
  std::string list;
  for (const std::string& e : entries) list += (list.empty() ? "" : ", ") + e;
  return "{\"downloadsubconfigs\": [" + list + "]}";
}

struct RunOutcome {
  ProcessResult process;
  std::string log;
};

// Runs `program` (hidden, with `args`) from `dir`, where its log lands, with
// everything it writes outside its working directory kept in `dir` too:
// no display, no telemetry host unless `extraEnv` names one, a registry
// file, data, configuration, cache and temporary folders of its own. Every
// run must end normally.
RunOutcome RunProgram(const std::string& program, const TempDir& dir, const std::vector<std::string>& args,
                      const EnvList& extraEnv = {}) {
  fs::create_directories(dir.File("tmp"));
  EnvList env = {{"DISPLAY", "\x01"},
                 {"VEX_INGEST_HOST", "\x01"},
                 {"VEX_HKCU_FILE", dir.File("HKCU.reg")},
                 {"XDG_DATA_HOME", dir.File("data")},
                 {"XDG_CONFIG_HOME", dir.File("config")},
                 {"XDG_CACHE_HOME", dir.File("cache")},
                 {"XDG_RUNTIME_DIR", "\x01"},
                 {"TMPDIR", dir.File("tmp")}};
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  std::vector<std::string> argv = {program, "-windowmode", "hidden"};
  argv.insert(argv.end(), args.begin(), args.end());
  RunOutcome run;
  run.process = RunProcess(argv, dir.path(), env, 120000);
  run.log = ReadFileBytes(dir.File("vexdownloader.log"));
  EXPECT_TRUE(run.process.started);
  EXPECT_FALSE(run.process.timedOut);
  EXPECT_EQ(run.process.termSignal, 0) << run.log;
  EXPECT_EQ(run.process.exitCode, 0) << run.process.output << run.log;
  EXPECT_TRUE(HasLine(run.log, "[   INFO][           ]: == Closing the logfile ==")) << run.log;
  return run;
}

class UntrustedInputRun : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(FileExists(kGvsServer)) << "gvs-server is not built";
    fs::create_directories(dir_.File("cdn"));
    NginxOptions options;
    options.root = dir_.File("cdn");
    ASSERT_TRUE(cdn_.Start(options)) << "nginx did not start:\n" << cdn_.ErrorLog();
    ASSERT_TRUE(gvs_.Start(R"({"configs": {"cfgok": {"default": [{"key": "vexVersion", "value": "7"}]}}})"))
        << "gvs-server did not start";
  }

  void Publish(const std::string& project) {
    for (const std::string& name : NamesOf(project)) {
      fs::create_directories(fs::path(dir_.File("cdn/" + name)).parent_path());
      WriteFileBytes(dir_.File("cdn/" + name), "content of " + name);
    }
  }

  RunOutcome RunDownloader(const std::vector<std::string>& args) { return RunProgram(kProgram, dir_, args); }

  TempDir dir_;
  NginxFixture cdn_;
  GvsServerFixture gvs_;
};

// Before any signature is checked, anyone on the path of an http:// service
// can answer with a million "[": that answer is a parse error for its entry,
// and the other entry installs as usual.
TEST_F(UntrustedInputRun, GameVariablesAnswerOfAMillionOpenBracketsIsAParseError) {
  HttpTestServer hostile;
  std::atomic<int> asked{0};
  hostile.server().Get("/prod/deep/", [&asked](const httplib::Request&, httplib::Response& response) {
    ++asked;
    response.set_content(std::string(1000000, '['), "application/json");
  });
  ASSERT_TRUE(hostile.Start()) << "the in-test game-variables server did not start";
  Publish("deep");
  Publish("good");
  WriteFileBytes(dir_.File("vexconfig.json"),
                 ConfigJson({EntryJson("deep", dir_.File("deep"), hostile.Url("/prod/"), "deep", cdn_.BaseUrl()),
                             EntryJson("good", dir_.File("good"), gvs_.Url(), "cfgok", cdn_.BaseUrl())}));
  fs::create_directories(dir_.File("deep"));
  fs::create_directories(dir_.File("good"));

  RunOutcome run = RunDownloader({"-workingdir", dir_.path()});
  EXPECT_EQ(asked.load(), 1);
  EXPECT_TRUE(HasLine(run.log, "[  ERROR][       JSON]: GvsResult JSON parse error: Invalid value.")) << run.log;
  EXPECT_FALSE(fs::exists(dir_.File("deep/main")));
  for (const std::string& name : NamesOf("good")) {
    EXPECT_EQ(ReadFileBytes(dir_.File("good/main/extvex/" + name)), "content of " + name) << name << "\n" << run.log;
  }
  EXPECT_TRUE(FileExists(dir_.File("good/main/extvex/" + VersionFileName("good")))) << run.log;
}

// A folder named in Latin-1 is a folder like any other: the run works in it,
// places the files and the history there, deletes a recorded orphan by its
// raw name, and the second run finds everything in place.
TEST_F(UntrustedInputRun, WorkingDirectoryNamedInLatin1IsUsedAndTheHistoryKeepsItsBytes) {
  const std::string work = dir_.File(kLatin1Folder);
  const std::string extvex = work + "/game/main/extvex/";
  fs::create_directories(work + "/game/main/extvex/6");
  Publish("game");
  WriteFileBytes(work + "/vexconfig.json",
                 ConfigJson({EntryJson("game", "game", gvs_.Url(), "cfgok", cdn_.BaseUrl())}));
  // An earlier version's file, recorded by its absolute path with the raw
  // byte in it (the history file is written byte for byte).
  const std::string orphan = extvex + "6/pack_gamebase_2.1.pc.bin";
  WriteFileBytes(orphan, "old");
  WriteFileBytes(work + "/vex_history.json", "[\"" + orphan + "\"]");

  RunOutcome first = RunDownloader({"-workingdir", work});
  EXPECT_FALSE(Contains(first.log, "Failed to set working directory")) << first.log;
  EXPECT_FALSE(Contains(first.log, "Failed to load download configuration")) << first.log;
  EXPECT_FALSE(FileExists(orphan));
  std::string expectedHistory = "[";
  for (const std::string& name : NamesOf("game")) {
    EXPECT_EQ(ReadFileBytes(extvex + name), "content of " + name) << name;
    expectedHistory += (expectedHistory.size() > 1 ? ",\"" : "\"") + std::string("game/main/extvex/") + name + "\"";
  }
  expectedHistory += ",\"game/main/extvex/" + VersionFileName("game") + "\"]";
  EXPECT_EQ(ReadFileBytes(work + "/vex_history.json"), expectedHistory);
  EXPECT_TRUE(FileExists(extvex + VersionFileName("game")));
  EXPECT_FALSE(FileExists(dir_.File("vex_history.json")));

  // Nothing left to fetch: the CDN can go.
  fs::remove_all(dir_.File("cdn/7"));
  RunOutcome second = RunDownloader({"-workingdir", work});
  EXPECT_FALSE(Contains(second.log, "HTTP Req[")) << second.log;
  EXPECT_FALSE(Contains(second.log, "Failed to set working directory")) << second.log;
  EXPECT_EQ(ReadFileBytes(work + "/vex_history.json"), expectedHistory);
  for (const std::string& name : NamesOf("game")) EXPECT_TRUE(FileExists(extvex + name)) << name;
}

// Without -workingdir the run works in the executable's folder, found
// through /proc/self/exe, whatever bytes name it.
TEST_F(UntrustedInputRun, ExecutableInALatin1FolderWorksInThatFolder) {
  const std::string folder = dir_.File(kLatin1Folder);
  fs::create_directories(folder);
  fs::copy_file(kProgram, folder + "/vexdownloader");
  // Only the file in that folder says this.
  WriteFileBytes(folder + "/vexconfig.json", "{");
  std::string log = RunProgram(folder + "/vexdownloader", dir_, {}).log;
  EXPECT_FALSE(Contains(log, "Failed to set current working directory")) << log;
  EXPECT_TRUE(HasLine(log, "[  ERROR][       JSON]: Failed to load download configuration from 'vexconfig.json': "
                           "[ParseError] Missing a name for object member."))
      << log;
}

// A working directory that does not exist is still reported, with the
// stray byte shown as U+FFFD instead of losing the line.
TEST_F(UntrustedInputRun, MissingLatin1WorkingDirectoryIsReportedReadably) {
  const std::string missing = dir_.File("absent-" + kLatin1Folder);
  RunOutcome run = RunDownloader({"-workingdir", missing});
  EXPECT_TRUE(HasLine(run.log, "[  ERROR][     WINDOW]: Failed to set working directory from command line to: " +
                                   dir_.File("absent-" + kLatin1Shown)))
      << run.log;
}

class UntrustedConfigurationRun : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(ingest_.Start()) << "ingest-server did not start:\n" << ingest_.Output(); }

  RunOutcome RunDownloader(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"-workingdir", dir_.path()};
    all.insert(all.end(), args.begin(), args.end());
    return RunProgram(kProgram, dir_, all, ingest_.Environment());
  }

  // The one event the run sent, which must be a configuration error.
  std::string ConfigErrorEvent(const RunOutcome& run) {
    std::vector<std::string> events = ingest_.Events();
    EXPECT_EQ(events.size(), 1u) << run.log << ingest_.Output();
    if (events.empty()) return {};
    EXPECT_TRUE(Contains(events[0], "\"message_name\":\"mote_event_vex_downloader_config_error\"")) << events[0];
    return events[0];
  }

  TempDir dir_;
  TestIngestServer ingest_;
};

// The configuration is strict UTF-8: a Latin-1 byte in a string stops the
// run with the parse error, before any request is made.
TEST_F(UntrustedConfigurationRun, StringThatIsNotUtf8IsTheParseError) {
  HttpTestServer gvs;
  std::atomic<int> asked{0};
  gvs.server().Get(".*", [&asked](const httplib::Request&, httplib::Response& response) {
    ++asked;
    response.status = 404;
  });
  ASSERT_TRUE(gvs.Start()) << "the in-test game-variables server did not start";
  WriteFileBytes(dir_.File("vexconfig.json"), ConfigJson({EntryJson("p", "/games/" + kLatin1Folder, gvs.Url("/prod/"),
                                                                     "cfg", gvs.Url("/cdn/"))}));
  RunOutcome run = RunDownloader({});
  EXPECT_TRUE(HasLine(run.log, "[  ERROR][       JSON]: Failed to load download configuration from "
                               "'vexconfig.json': [ParseError] Invalid encoding in string."))
      << run.log;
  EXPECT_EQ(asked.load(), 0);
  std::string event = ConfigErrorEvent(run);
  EXPECT_TRUE(Contains(event, "\"error_type\":\"ParseError\"")) << event;
  EXPECT_TRUE(Contains(event, "\"error_message\":\"Invalid encoding in string.\"")) << event;
}

// The configuration's own path is bytes: read as given, and shown as valid
// UTF-8 in the log line and in the telemetry event, which the ingest
// endpoint can decode.
TEST_F(UntrustedConfigurationRun, ConfigFilePathInLatin1IsReadAndReportedAsValidUtf8) {
  fs::create_directories(dir_.File(kLatin1Folder));
  WriteFileBytes(dir_.File(kLatin1Folder + "/broken.json"), "{");
  RunOutcome run = RunDownloader({"-configfile", dir_.File(kLatin1Folder + "/broken.json")});
  const std::string shown = dir_.File(kLatin1Shown + "/broken.json");
  EXPECT_TRUE(HasLine(run.log, "[  ERROR][       JSON]: Failed to load download configuration from '" + shown +
                                   "': [ParseError] Missing a name for object member."))
      << run.log;
  std::string event = ConfigErrorEvent(run);
  EXPECT_TRUE(Contains(event, "\"error_type\":\"ParseError\"")) << event;
  EXPECT_TRUE(Contains(event, "\"filepath\":\"" + shown + "\"")) << event;
}

}  // namespace
