// Whole runs of the downloader against the local game-variables service and
// nginx as the content server: what each entry ends with on disk (files,
// version file, history) after one or two runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/gvs_server_fixture.h"
#include "support/nginx_fixture.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

const std::string kProgram = std::string(VEX_BIN_DIR) + "/vexdownloader";

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// One configured entry and what the service says about it.
struct EntrySpec {
  EntrySpec(std::string p, std::string c) : project(std::move(p)), configId(std::move(c)) {}

  std::string project;
  std::string configId;
  std::string version = "7";          // value of "vexVersion"; empty: not sent
  std::string killswitch;             // value of "vexKill"; empty: not sent
  std::string buildVersion;           // value of "vexBuild"; empty: not sent
  std::string mode = "ok";            // gvs-server answer mode
  bool projectDirectoryExists = true;
};

// The four names of an entry with basefilename "<project>base", engine 2.1
// and restriction pc, relative to main/extvex.
std::vector<std::string> NamesOf(const EntrySpec& e, const std::string& version) {
  std::string tail = "_" + e.project + "base_2.1.pc";
  return {version + "/manifest" + tail + ".txt", version + "/pack" + tail + ".bin",
          version + "/dev_manifest" + tail + ".txt", version + "/dev_pack" + tail + ".bin"};
}

class DownloadRun : public testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_.File("cdn"));
    std::filesystem::create_directories(dir_.File("tmp"));
    NginxOptions options;
    options.root = dir_.File("cdn");
    ASSERT_TRUE(cdn_.Start(options)) << cdn_.Diagnostics();
  }

  // Publishes version `version` of an entry on the CDN.
  void Publish(const EntrySpec& e, const std::string& version) {
    for (const std::string& name : NamesOf(e, version)) {
      std::filesystem::create_directories(std::filesystem::path(dir_.File("cdn/" + name)).parent_path());
      WriteFileBytes(dir_.File("cdn/" + name), "content of " + name);
    }
  }

  std::string ProjectDir(const EntrySpec& e) const { return dir_.File("games/" + e.project); }

  std::string Destination(const EntrySpec& e, const std::string& name) const {
    return ProjectDir(e) + "/main/extvex/" + name;
  }

  std::string VersionFile(const EntrySpec& e) const {
    return ProjectDir(e) + "/main/extvex/version_" + e.project + "base_2.1.pc.json";
  }

  // Starts the service for `entries` (once per test) and writes the
  // configuration naming them.
  void Configure(const std::vector<EntrySpec>& entries) {
    if (!gvsStarted_) {
      std::string configs;
      for (const EntrySpec& e : entries) {
        std::string variables;
        auto add = [&variables](const std::string& key, const std::string& value) {
          if (value.empty()) return;
          if (!variables.empty()) variables += ", ";
          variables += "{\"key\": \"" + key + "\", \"value\": \"" + value + "\"}";
        };
        add("vexVersion", e.version);
        add("vexKill", e.killswitch);
        add("vexBuild", e.buildVersion);
        if (!configs.empty()) configs += ", ";
        configs += "\"" + e.configId + "\": {\"mode\": \"" + e.mode + "\", \"default\": [" + variables + "]}";
      }
      ASSERT_TRUE(gvs_.Start("{\"configs\": {" + configs + "}}")) << gvs_.Diagnostics();
      gvsStarted_ = true;
    }
    std::string list;
    for (const EntrySpec& e : entries) {
      if (e.projectDirectoryExists) std::filesystem::create_directories(ProjectDir(e));
      if (!list.empty()) list += ", ";
      list += "{\"project\": \"" + e.project + "\", \"projectDirectory\": \"" + ProjectDir(e) +
              "\", \"gvsURL\": \"" + gvs_.Url() + "\", \"configId\": \"" + e.configId +
              "\", \"cdnURL\": \"" + cdn_.BaseUrl() + "\", \"basefilename\": \"" + e.project +
              "base\", \"vexRestrict\": \"pc\", \"engineVersion\": \"2.1\", \"versionVariable\": \"vexVersion\", "
              "\"killswitchVariable\": \"vexKill\", \"buildVersionVariable\": \"vexBuild\", "
              "\"buildVersionFormat\": \"<hlr_version>-<vex_restrict>\"}";
    }
    WriteFileBytes(dir_.File("vexconfig.json"), "{\"downloadsubconfigs\": [" + list + "]}");
  }

  // Runs the downloader in the test folder; returns its log.
  std::string Run(const std::vector<std::string>& extraArgs = {}) {
    EnvList env = {{"DISPLAY", "\x01"},
                   {"VEX_INGEST_HOST", "\x01"},
                   {"VEX_HKCU_FILE", dir_.File("HKCU.reg")},
                   {"XDG_DATA_HOME", dir_.File("data")},
                   {"TMPDIR", dir_.File("tmp")}};
    std::vector<std::string> argv = {kProgram, "-workingdir", dir_.path(), "-windowmode", "hidden"};
    argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
    ProcessResult r = RunProcess(argv, dir_.path(), env, 120000);
    EXPECT_TRUE(r.started);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return ReadFileBytes(dir_.File("vexdownloader.log"));
  }

  std::string History() const { return ReadFileBytes(dir_.File("vex_history.json")); }

  // The history lists exactly the files of `installed`, then their version
  // files: downloads are recorded before the version files are written.
  void ExpectHistoryHolds(const std::vector<std::pair<EntrySpec, std::string>>& installed) {
    std::vector<std::string> paths;
    for (const auto& [e, version] : installed) {
      for (const std::string& name : NamesOf(e, version)) paths.push_back(Destination(e, name));
    }
    for (const auto& [e, version] : installed) paths.push_back(VersionFile(e));
    std::string expected = "[";
    for (const std::string& p : paths) expected += (expected.size() > 1 ? ",\"" : "\"") + p + "\"";
    EXPECT_EQ(History(), expected + "]");
  }

  void ExpectInstalled(const EntrySpec& e, const std::string& version) {
    for (const std::string& name : NamesOf(e, version)) {
      EXPECT_EQ(ReadFileBytes(Destination(e, name)), "content of " + name) << name;
      EXPECT_FALSE(FileExists(Destination(e, name) + ".tmp")) << name;
    }
    EXPECT_EQ(ReadFileBytes(VersionFile(e)), "{\n    \"formatVersion\": 1,\n    \"version\": " + version +
                                                 ",\n    \"gvsURL\": \"" + gvs_.Url() +
                                                 "\",\n    \"gvsConfigId\": \"" + e.configId + "\"\n}");
  }

  void ExpectNothingInstalled(const EntrySpec& e, const std::string& version) {
    for (const std::string& name : NamesOf(e, version)) EXPECT_FALSE(FileExists(Destination(e, name))) << name;
    EXPECT_FALSE(FileExists(VersionFile(e)));
  }

  TempDir dir_;
  NginxFixture cdn_;
  GvsServerFixture gvs_;
  bool gvsStarted_ = false;
};

TEST_F(DownloadRun, FirstRunFetchesEverythingAndTheSecondSkipsIt) {
  EntrySpec alpha{"alpha", "cfgalpha"};
  EntrySpec beta{"beta", "cfgbeta"};
  beta.version = "-3";
  Publish(alpha, "7");
  Publish(beta, "-3");
  Configure({alpha, beta});

  std::string log = Run();
  ExpectInstalled(alpha, "7");
  ExpectInstalled(beta, "-3");
  ExpectHistoryHolds({{alpha, "7"}, {beta, "-3"}});
  EXPECT_TRUE(Contains(log, "== Closing the logfile ==")) << log;

  // Files left in place are neither fetched nor touched: remove them from
  // the CDN, and the second run still ends with everything installed.
  std::string historyBefore = History();
  std::filesystem::remove_all(dir_.File("cdn/7"));
  std::filesystem::remove_all(dir_.File("cdn/-3"));
  log = Run();
  EXPECT_FALSE(Contains(log, "HTTP Req[")) << log;
  ExpectInstalled(alpha, "7");
  ExpectInstalled(beta, "-3");
  EXPECT_EQ(History(), historyBefore);
}

TEST_F(DownloadRun, FileDeletedByHandOrNotRecordedIsFetchedAgain) {
  EntrySpec alpha{"alpha", "cfgalpha"};
  Publish(alpha, "7");
  Configure({alpha});
  Run();
  std::vector<std::string> names = NamesOf(alpha, "7");

  // Deleted by hand: fetched again.
  std::filesystem::remove(Destination(alpha, names[1]));
  // Present but no longer recorded: overwritten by a fresh copy.
  WriteFileBytes(Destination(alpha, names[2]), "stale");
  std::string history = History();
  std::string recorded = ",\"" + Destination(alpha, names[2]) + "\"";
  ASSERT_TRUE(Contains(history, recorded));
  history.erase(history.find(recorded), recorded.size());
  WriteFileBytes(dir_.File("vex_history.json"), history);

  Run();
  ExpectInstalled(alpha, "7");
  EXPECT_TRUE(Contains(History(), Destination(alpha, names[1])));
  EXPECT_TRUE(Contains(History(), Destination(alpha, names[2])));
}

TEST_F(DownloadRun, EntryRemovedFromTheConfigurationLosesItsFiles) {
  EntrySpec alpha{"alpha", "cfgalpha"};
  EntrySpec beta{"beta", "cfgbeta"};
  Publish(alpha, "7");
  Publish(beta, "7");
  Configure({alpha, beta});
  Run();
  ExpectInstalled(beta, "7");

  Configure({alpha});
  Run();
  ExpectInstalled(alpha, "7");
  ExpectNothingInstalled(beta, "7");
  ExpectHistoryHolds({{alpha, "7"}});
}

TEST_F(DownloadRun, OneMissingFileRemovesItsGroupAndBothGroupsTheVersionFile) {
  EntrySpec alpha{"alpha", "cfgalpha"};
  EntrySpec beta{"beta", "cfgbeta"};
  Publish(alpha, "7");
  Publish(beta, "7");
  std::vector<std::string> alphaNames = NamesOf(alpha, "7");
  std::vector<std::string> betaNames = NamesOf(beta, "7");
  std::filesystem::remove(dir_.File("cdn/" + alphaNames[3]));  // alpha's dev pack answers 404
  std::filesystem::remove(dir_.File("cdn/" + betaNames[0]));   // one file of each beta group
  std::filesystem::remove(dir_.File("cdn/" + betaNames[2]));
  Configure({alpha, beta});

  std::string log = Run();
  // alpha: standard group in place, dev group removed, version file kept.
  EXPECT_TRUE(FileExists(Destination(alpha, alphaNames[0])));
  EXPECT_TRUE(FileExists(Destination(alpha, alphaNames[1])));
  EXPECT_FALSE(FileExists(Destination(alpha, alphaNames[2])));
  EXPECT_FALSE(FileExists(Destination(alpha, alphaNames[3])));
  EXPECT_TRUE(FileExists(VersionFile(alpha)));
  EXPECT_TRUE(Contains(log, "Cleaning up all Dev files for project 'alpha' due to failed downloads")) << log;
  // beta: both groups failed, so nothing valid and no version file.
  ExpectNothingInstalled(beta, "7");
  EXPECT_TRUE(Contains(log, "Download failed for project 'beta' (Standard group): " +
                                Destination(beta, betaNames[0])))
      << log;
  std::string history = History();
  EXPECT_TRUE(Contains(history, Destination(alpha, alphaNames[0])));
  EXPECT_FALSE(Contains(history, Destination(alpha, alphaNames[2])));
  EXPECT_FALSE(Contains(history, Destination(beta, betaNames[1])));
  EXPECT_FALSE(Contains(history, VersionFile(beta)));
}

// The same entry twice in the configuration: both name the same files, so
// the second one's downloads fail on the first one's temporaries and its
// clean-up deletes what the first one placed. The history records only
// what is still in place, not the deleted files as installed.
TEST_F(DownloadRun, EntryConfiguredTwiceLeavesAHistoryOfWhatIsInPlace) {
  EntrySpec alpha{"alpha", "cfgalpha"};
  Publish(alpha, "7");
  Configure({alpha, alpha});

  std::string log = Run();
  EXPECT_TRUE(Contains(log, "Cleaning up all Standard files for project 'alpha' due to failed downloads")) << log;
  ExpectNothingInstalled(alpha, "7");
  EXPECT_EQ(History(), "[]");
}

TEST_F(DownloadRun, MissingProjectDirectorySkipsOnlyThatEntry) {
  EntrySpec alpha{"alpha", "cfgalpha"};
  EntrySpec beta{"beta", "cfgbeta"};
  beta.projectDirectoryExists = false;
  Publish(alpha, "7");
  Publish(beta, "7");
  Configure({alpha, beta});

  std::string log = Run();
  ExpectInstalled(alpha, "7");
  EXPECT_FALSE(std::filesystem::exists(ProjectDir(beta)));
  std::string line = "Project directory does not exist: " + ProjectDir(beta) +
                     ". Skipping downloads for project 'beta'.";
  size_t first = log.find(line);
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find(line, first + 1), std::string::npos) << "logged once";
  ExpectHistoryHolds({{alpha, "7"}});
}

// Entries the service switches off or describes in a way that allows no
// download: nothing of theirs stays on disk or in the history, while a
// healthy entry beside them installs normally.
TEST_F(DownloadRun, EntriesWithoutAValidVersionInstallNothing) {
  struct Case {
    const char* name;
    EntrySpec entry;
    const char* logged;  // a line the run must log, nullptr: none required
  };
  std::vector<Case> cases;
  {
    EntrySpec e{"killed", "cfgkilled"};
    e.killswitch = "0";
    cases.push_back({"killswitch", e, nullptr});
  }
  {
    EntrySpec e{"noversion", "cfgnoversion"};
    e.version = "";
    cases.push_back({"version missing", e,
                     "Version variable 'vexVersion' not found in GVS response for config 'noversion'"});
  }
  {
    EntrySpec e{"badversion", "cfgbadversion"};
    e.version = "12a";
    cases.push_back({"version unparsable", e,
                     "Failed to parse version string '12a': contains non-numeric characters"});
  }
  {
    EntrySpec e{"mismatch", "cfgmismatch"};
    e.buildVersion = "9_9-pc";
    cases.push_back({"build mismatch", e,
                     "Build version mismatch for config 'mismatch': GVS variable 'vexBuild' value '9_9-pc' does not "
                     "match expected '2_1-pc', skipping downloads"});
  }
  {
    EntrySpec e{"forged", "cfgforged"};
    e.mode = "bad-signature";
    cases.push_back({"token fails to verify", e, "Failed to decode JWT token for request ID"});
  }

  EntrySpec healthy{"alpha", "cfgalpha"};
  healthy.buildVersion = "2_1-PC";  // matches, case ignored
  std::vector<EntrySpec> entries = {healthy};
  Publish(healthy, "7");
  for (const Case& c : cases) {
    entries.push_back(c.entry);
    Publish(c.entry, "7");
    Publish(c.entry, "12");
  }
  Configure(entries);

  // A version file left by an earlier installation is removed as well.
  for (const Case& c : cases) {
    std::filesystem::create_directories(ProjectDir(c.entry) + "/main/extvex");
    WriteFileBytes(VersionFile(c.entry), "{}");
  }

  std::string log = Run();
  ExpectInstalled(healthy, "7");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectNothingInstalled(c.entry, "7");
    ExpectNothingInstalled(c.entry, "12");
    if (c.logged != nullptr) {
      EXPECT_TRUE(Contains(log, c.logged)) << log;
    }
  }
  ExpectHistoryHolds({{healthy, "7"}});
}

// A GVS URL libcurl refuses to take (longer than its 8 MB input limit): no
// request can be added, so the run goes from asking the service straight to
// resolving entries, finds no version, and ends after saving the history.
TEST_F(DownloadRun, NoRequestCanBeAddedEndsWithoutVersionsAndAnEmptyHistory) {
  EntrySpec alpha{"alpha", "cfgalpha"};
  Publish(alpha, "7");
  Configure({alpha});
  std::string config = ReadFileBytes(dir_.File("vexconfig.json"));
  std::string url = gvs_.Url();
  config.replace(config.find(url), url.size(), url + std::string(9 * 1024 * 1024, 'x'));
  WriteFileBytes(dir_.File("vexconfig.json"), config);

  std::string log = Run();
  EXPECT_TRUE(Contains(log, "HTTP Req[1]: Failed to set CURL option CURLOPT_URL: ")) << log.substr(0, 4000);
  EXPECT_TRUE(Contains(log, "Failed to add GVS request to curl")) << log.substr(0, 4000);
  EXPECT_TRUE(gvs_.RequestLog().empty());
  ExpectNothingInstalled(alpha, "7");
  EXPECT_EQ(History(), "[]");
}

// SHA-512 in hexadecimal, computed by the system's tool.
std::string Sha512Hex(const std::string& text) {
  ProcessResult r = RunProcess({"/bin/sh", "-c", "printf %s '" + text + "' | sha512sum"}, "", {}, 10000);
  return r.output.substr(0, 128);
}

TEST_F(DownloadRun, GroupIdFromTheRegistryOrTheCommandLineReachesServiceAndVersionFile) {
  EntrySpec alpha{"alpha", "cfgalpha"};
  Publish(alpha, "7");
  Configure({alpha});
  WriteFileBytes(dir_.File("HKCU.reg"),
                 "Windows Registry Editor Version 5.00\r\n\r\n"
                 "[HKEY_CURRENT_USER\\Software\\Brevandyne\\Hollow Ridge\\VEXDownloader]\r\n"
                 "\"GroupID\"=\"fromregistry\"\r\n");

  Run();
  std::string versionFile = ReadFileBytes(VersionFile(alpha));
  EXPECT_TRUE(Contains(versionFile, "\"gvsGroupID\": \"fromregistry\"")) << versionFile;

  Run({"-gvsgroupid", "FromCommandLine"});
  versionFile = ReadFileBytes(VersionFile(alpha));
  EXPECT_TRUE(Contains(versionFile, "\"gvsGroupID\": \"FromCommandLine\"")) << versionFile;

  std::vector<std::string> requests = gvs_.RequestLog();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(Contains(requests[0], Sha512Hex("fromregistry"))) << requests[0];
  EXPECT_TRUE(Contains(requests[1], Sha512Hex("FromCommandLine"))) << requests[1];
}

}  // namespace
