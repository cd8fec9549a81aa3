// The world of the whole-process runs of vexdownloader.exe under Wine:
// nginx and gvs-server, which the suite's fixture (servers.sh) runs on the
// Linux side; the file it names in VEX_WINE_SERVERS says where. Each test
// publishes its files in a folder of its own below the served root and runs
// the program in a temporary folder of its own, so the tests share the
// servers safely.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "log/text.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace winrun {


inline bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

inline std::map<std::string, std::string> ReadServers() {
  std::map<std::string, std::string> servers;
  const char* file = std::getenv("VEX_WINE_SERVERS");
  if (file == nullptr) return servers;
  std::string text = ReadFileBytes(file);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    size_t eq = line.find('=');
    if (eq != std::string::npos) servers[line.substr(0, eq)] = line.substr(eq + 1);
    start = end + 1;
  }
  return servers;
}

// The folder of this test program, where vexdownloader.exe is built too.
inline std::string ProgramFolder() {
  wchar_t path[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring p(path, n);
  return ToUtf8(p.substr(0, p.find_last_of(L'\\')));
}

// JSON string text of a Windows path.
inline std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

struct Entry {
  std::string project;
  std::string configId;  // one of variables.json beside this test
  std::string version;   // the version the service gives for it
};

// The four names of an entry with basefilename "<project>base", engine 2.1
// and restriction pc, relative to main\extvex.
inline std::vector<std::string> NamesOf(const Entry& e) {
  std::string tail = "_" + e.project + "base_2.1.pc";
  return {e.version + "\\manifest" + tail + ".txt", e.version + "\\pack" + tail + ".bin",
          e.version + "\\dev_manifest" + tail + ".txt", e.version + "\\dev_pack" + tail + ".bin"};
}

class WindowsDownloadRun : public testing::Test {
 protected:
  void SetUp() override {
    servers_ = ReadServers();
    ASSERT_FALSE(servers_["cdn_url"].empty() || servers_["gvs_url"].empty() || servers_["cdn_root"].empty())
        << "the servers fixture did not run: VEX_WINE_SERVERS names no servers file";
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    // A folder of this test below the served root, named after the test.
    std::string name = std::string(info->name()) + "-" + std::to_string(GetCurrentProcessId());
    name_ = name;
    cdnFolder_ = servers_["cdn_root"] + "\\" + name;
    UseCdn("cdn_url");
    std::filesystem::create_directories(std::filesystem::path(ToWide(cdnFolder_)));
    std::filesystem::create_directories(std::filesystem::path(ToWide(dir_.File("tmp"))));
  }

  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(ToWide(cdnFolder_)), ec);
  }

  // Which of the servers' CDNs (a key of servers.txt) the configuration
  // names; they all serve the same folder.
  void UseCdn(const std::string& key) {
    ASSERT_FALSE(servers_[key].empty()) << "servers.txt has no " << key;
    cdnUrl_ = servers_[key] + name_ + "/";
  }

  // The packs hold `packBytes` bytes when it is not 0.
  void Publish(const Entry& e, size_t packBytes = 0) {
    for (const std::string& name : NamesOf(e)) {
      std::string path = cdnFolder_ + "\\" + name;
      std::filesystem::create_directories(std::filesystem::path(ToWide(path)).parent_path());
      WriteFileBytes(path, Published(name, packBytes));
    }
  }
  static std::string Published(const std::string& name, size_t packBytes = 0) {
    std::string text = "content of " + name;
    if (packBytes == 0 || name.find("pack") == std::string::npos) return text;
    std::string bytes;
    while (bytes.size() < packBytes) bytes += text;
    bytes.resize(packBytes);
    return bytes;
  }

  void Unpublish(const Entry& e, size_t index) {
    std::filesystem::remove(std::filesystem::path(ToWide(cdnFolder_ + "\\" + NamesOf(e)[index])));
  }

  std::string ProjectDir(const Entry& e) const { return dir_.File("games\\" + e.project); }
  std::string Destination(const Entry& e, const std::string& name) const {
    return ProjectDir(e) + "\\main\\extvex\\" + name;
  }
  std::string VersionFile(const Entry& e) const {
    return ProjectDir(e) + "\\main\\extvex\\version_" + e.project + "base_2.1.pc.json";
  }

  void Configure(const std::vector<Entry>& entries) {
    std::string list;
    for (const Entry& e : entries) {
      std::filesystem::create_directories(std::filesystem::path(ToWide(ProjectDir(e))));
      if (!list.empty()) list += ", ";
      list += "{\"project\": \"" + e.project + "\", \"projectDirectory\": \"" + Escaped(ProjectDir(e)) +
              "\", \"gvsURL\": \"" + servers_["gvs_url"] + "\", \"configId\": \"" + e.configId +
              "\", \"cdnURL\": \"" + cdnUrl_ + "\", \"basefilename\": \"" + e.project +
              "base\", \"vexRestrict\": \"pc\", \"engineVersion\": \"2.1\", \"versionVariable\": \"vexVersion\"}";
    }
    WriteFileBytes(dir_.File("vexconfig.json"), "{\"downloadsubconfigs\": [" + list + "]}");
  }

  EnvList Environment(const EnvList& extra = {}) const {
    EnvList env = {{"VEX_INGEST_HOST", "\x01"}, {"TEMP", dir_.File("tmp")}, {"TMP", dir_.File("tmp")}};
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
  }
  std::vector<std::string> Argv(const std::string& windowMode = "hidden") const {
    return {ProgramFolder() + "\\vexdownloader.exe", "-workingdir", dir_.path(), "-windowmode", windowMode};
  }

  // One run; its standard output and error together.
  std::string RunForOutput(const EnvList& extra = {}) {
    ProcessResult r = RunProcess(Argv(), dir_.path(), Environment(extra), 120000);
    EXPECT_TRUE(r.started);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return r.output;
  }

  // One whole run; the log it leaves.
  std::string Run(const EnvList& extra = {}) {
    ProcessResult r = RunProcess(Argv(), dir_.path(), Environment(extra), 120000);
    EXPECT_TRUE(r.started);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return Log();
  }
  std::string Log() const { return ReadFileBytes(dir_.File("vexdownloader.log")); }

  // Temporary files anywhere below the game folders.
  std::vector<std::string> Temporaries() const {
    std::vector<std::string> found;
    std::error_code ec;
    const std::filesystem::path games(ToWide(dir_.File("games")));
    for (auto it = std::filesystem::recursive_directory_iterator(games, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (it->path().extension() == L".tmp") found.push_back(ToUtf8(it->path().wstring()));
    }
    return found;
  }

  static uint64_t SizeOf(const std::string& path) {
    std::error_code ec;
    uint64_t size = std::filesystem::file_size(std::filesystem::path(ToWide(path)), ec);
    return ec ? 0 : size;
  }

  // Polls `done` every 20 ms for at most `timeoutMs`.
  template <typename Condition>
  static bool WaitFor(Condition done, int timeoutMs) {
    for (int waited = 0; waited < timeoutMs; waited += 20) {
      if (done()) return true;
      Sleep(20);
    }
    return done();
  }

  std::string History() const { return ReadFileBytes(dir_.File("vex_history.json")); }

  void ExpectInstalled(const Entry& e, size_t packBytes = 0) {
    for (const std::string& name : NamesOf(e)) {
      EXPECT_EQ(ReadFileBytes(Destination(e, name)), Published(name, packBytes)) << name;
      EXPECT_FALSE(FileExists(Destination(e, name) + ".tmp")) << name;
    }
    EXPECT_EQ(ReadFileBytes(VersionFile(e)), "{\n    \"formatVersion\": 1,\n    \"version\": " + e.version +
                                                 ",\n    \"gvsURL\": \"" + servers_["gvs_url"] +
                                                 "\",\n    \"gvsConfigId\": \"" + e.configId + "\"\n}");
  }

  std::map<std::string, std::string> servers_;
  std::string name_;
  std::string cdnFolder_;
  std::string cdnUrl_;
  TempDir dir_;
};

}  // namespace winrun
