// A world for whole runs of the downloader: nginx as the content server,
// the game-variables stand-in, a working folder with the configuration and
// the history, a game folder per project below it, and an environment that
// keeps the program inside the test's own folder. A fixture that cannot
// start fails the test with its log.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/gvs_server_fixture.h"
#include "support/nginx_fixture.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace e2e {

inline const std::string kProgram = std::string(VEX_BIN_DIR) + "/vexdownloader";

inline bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

inline size_t CountOf(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Bytes that differ from offset to offset, so a cut or shifted copy shows.
inline std::string Pattern(size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 4096 + seed) & 0xFF);
  return bytes;
}

inline uint64_t SizeOf(const std::string& path) {
  std::error_code ec;
  uint64_t size = std::filesystem::file_size(path, ec);
  return ec ? 0 : size;
}

inline bool IsRegularFile(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Polls `done` every 5 ms for up to `timeoutMs`.
template <typename Done>
bool WaitFor(Done done, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Waits for `run` to end and returns the most descriptors it held at once,
// sampled from /proc every 5 ms; a run still going after five minutes is
// stopped.
inline size_t PeakDescriptors(BackgroundProcess& run) {
  size_t peak = 0;
  const std::string fdFolder = "/proc/" + std::to_string(run.pid()) + "/fd";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  while (run.Running()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ADD_FAILURE() << "the run did not end";
      run.Stop();
      break;
    }
    std::error_code ec;
    size_t open = 0;
    for (auto it = std::filesystem::directory_iterator(fdFolder, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec)) {
      ++open;
    }
    peak = std::max(peak, open);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return peak;
}

// One configured entry: basefilename "<project>base", engine 2.1,
// restriction pc, version variable "vexVersion".
struct Entry {
  std::string project = "alpha";
  std::string configId = "cfg";
  // The "projectDirectory" text as written in the configuration (JSON
  // escapes included); empty: the absolute game folder of the project.
  std::string projectDirectoryText;
  // Other servers than the world's own, when not empty.
  std::string gvsUrl;
  std::string cdnUrl;
};

class DownloaderWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* folder : {"cdn", "work", "start", "tmp", "data", "cache", "runtime"}) {
      std::filesystem::create_directories(dir_.File(folder));
    }
    chmod(dir_.File("runtime").c_str(), 0700);
  }

  // nginx serving cdn/, every connection limited to `rateBytes` per second.
  void StartCdn(uint64_t rateBytes = 0) {
    NginxOptions options;
    options.root = dir_.File("cdn");
    options.limitRateBytes = rateBytes;
    ASSERT_TRUE(cdn_.Start(options)) << "nginx did not start: " << cdn_.ErrorLog();
  }

  // The game-variables stand-in answering "vexVersion" per configId.
  void StartGvs(const std::map<std::string, std::string>& versionByConfig) {
    std::string configs;
    for (const auto& [configId, version] : versionByConfig) {
      if (!configs.empty()) configs += ", ";
      configs += "\"" + configId + "\": {\"default\": [{\"key\": \"vexVersion\", \"value\": \"" + version + "\"}]}";
    }
    ASSERT_TRUE(gvs_.Start("{\"configs\": {" + configs + "}}")) << "gvs-server did not start";
  }

  std::string Work() const { return dir_.File("work"); }
  std::string GameDir(const std::string& project) const { return Work() + "/games/" + project; }
  std::string ExtVex(const std::string& project) const { return GameDir(project) + "/main/extvex"; }
  std::string Destination(const std::string& project, const std::string& name) const {
    return ExtVex(project) + "/" + name;
  }
  std::string VersionFile(const std::string& project) const {
    return ExtVex(project) + "/version_" + project + "base_2.1.pc.json";
  }
  std::string HistoryFile() const { return Work() + "/vex_history.json"; }
  std::string History() const { return ReadFileBytes(HistoryFile()); }
  // The paths the history names (the tests' paths hold no quotation mark).
  std::vector<std::string> HistoryPaths() const {
    std::vector<std::string> paths;
    const std::string text = History();
    for (size_t open = text.find('"'); open != std::string::npos; open = text.find('"', open + 1)) {
      size_t close = text.find('"', open + 1);
      if (close == std::string::npos) break;
      paths.push_back(text.substr(open + 1, close - open - 1));
      open = close;
    }
    return paths;
  }

  // The four names of a project's version, relative to main/extvex.
  static std::vector<std::string> Names(const std::string& project, const std::string& version) {
    std::string tail = "_" + project + "base_2.1.pc";
    return {version + "/manifest" + tail + ".txt", version + "/pack" + tail + ".bin",
            version + "/dev_manifest" + tail + ".txt", version + "/dev_pack" + tail + ".bin"};
  }

  std::string Served(const std::string& name) const { return dir_.File("cdn/" + name); }
  // What was published as `name`, also once it is gone from the CDN.
  std::string Published(const std::string& name) const { return ReadFileBytes(dir_.File("published/" + name)); }

  // Puts a project's version on the CDN, and a copy aside; the two packs
  // get `packBytes` patterned bytes when not 0.
  void Publish(const std::string& project, const std::string& version, size_t packBytes = 0) {
    unsigned seed = 0;
    for (const std::string& name : Names(project, version)) {
      bool pack = name.find("pack_") != std::string::npos;
      std::string bytes = pack && packBytes > 0 ? Pattern(packBytes, ++seed) : "content of " + name;
      for (const std::string& path : {Served(name), dir_.File("published/" + name)}) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        WriteFileBytes(path, bytes);
      }
    }
  }

  // Writes work/vexconfig.json naming `entries`; creates their game folders.
  void Configure(const std::vector<Entry>& entries) {
    std::string list;
    for (const Entry& e : entries) {
      std::filesystem::create_directories(GameDir(e.project));
      std::string directory = e.projectDirectoryText.empty() ? GameDir(e.project) : e.projectDirectoryText;
      if (!list.empty()) list += ", ";
      std::string gvsUrl = e.gvsUrl.empty() ? gvs_.Url() : e.gvsUrl;
      std::string cdnUrl = e.cdnUrl.empty() ? cdn_.BaseUrl() : e.cdnUrl;
      list += "{\"project\": \"" + e.project + "\", \"projectDirectory\": \"" + directory + "\", \"gvsURL\": \"" +
              gvsUrl + "\", \"configId\": \"" + e.configId + "\", \"cdnURL\": \"" + cdnUrl +
              "\", \"basefilename\": \"" + e.project +
              "base\", \"vexRestrict\": \"pc\", \"engineVersion\": \"2.1\", \"versionVariable\": \"vexVersion\"}";
    }
    WriteFileBytes(Work() + "/vexconfig.json", "{\"downloadsubconfigs\": [" + list + "]}");
  }

  // No display, no telemetry host, no registry file of the user's; crash
  // data stays in the test's folder.
  EnvList Environment() const {
    return {{"DISPLAY", "\x01"},
            {"VEX_INGEST_HOST", "\x01"},
            {"VEX_HKCU_FILE", dir_.File("HKCU.reg")},
            {"TMPDIR", dir_.File("tmp")},
            {"XDG_DATA_HOME", dir_.File("data")},
            {"XDG_CACHE_HOME", dir_.File("cache")},
            {"XDG_RUNTIME_DIR", dir_.File("runtime")}};
  }

  std::vector<std::string> Argv(const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> argv = {kProgram, "-workingdir", Work(), "-windowmode", "hidden"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return argv;
  }

  // One whole run started in `startDir` (where its log goes); expects it to
  // end by itself with status 0 and returns its log.
  std::string Run(const std::string& startDir, const std::vector<std::string>& extra = {}) {
    ProcessResult r = RunProcess(Argv(extra), startDir, Environment(), 180000);
    EXPECT_TRUE(r.started);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.termSignal, 0);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return ReadFileBytes(startDir + "/vexdownloader.log");
  }
  std::string Run() { return Run(dir_.File("start")); }

  std::string VersionFileText(const std::string& configId, const std::string& version) const {
    return "{\n    \"formatVersion\": 1,\n    \"version\": " + version + ",\n    \"gvsURL\": \"" + gvs_.Url() +
           "\",\n    \"gvsConfigId\": \"" + configId + "\"\n}";
  }

  // Every file of the version holds the served bytes, as a regular file
  // with no temporary beside it, and the version file names it.
  void ExpectInstalled(const std::string& project, const std::string& configId, const std::string& version) {
    for (const std::string& name : Names(project, version)) {
      EXPECT_TRUE(IsRegularFile(Destination(project, name))) << name;
      EXPECT_TRUE(ReadFileBytes(Destination(project, name)) == Published(name)) << name;
      EXPECT_FALSE(FileExists(Destination(project, name) + ".tmp")) << name;
    }
    EXPECT_TRUE(IsRegularFile(VersionFile(project)));
    EXPECT_EQ(ReadFileBytes(VersionFile(project)), VersionFileText(configId, version));
  }

  // The history text of `installed` (project, version) pairs: their files,
  // then their version files, as a run records them.
  std::string HistoryOf(const std::vector<std::pair<std::string, std::string>>& installed) const {
    std::vector<std::string> paths;
    for (const auto& [project, version] : installed) {
      for (const std::string& name : Names(project, version)) paths.push_back(Destination(project, name));
    }
    for (const auto& [project, version] : installed) paths.push_back(VersionFile(project));
    std::string text = "[";
    for (const std::string& p : paths) text += (text.size() > 1 ? ",\"" : "\"") + p + "\"";
    return text + "]";
  }

  TempDir dir_;
  NginxFixture cdn_;
  GvsServerFixture gvs_;
};

}  // namespace e2e
