// Whole runs at the limits of the system: a game folder whose paths pass
// Windows' 256 characters, descriptor limits of 256 and 64, and a file
// system that fills up during the downloads.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "e2e/downloader_world.h"

namespace e2e {
namespace {

// Whether the run met trouble of its own: an ERROR line of the transfers,
// the pipeline or the folders (telemetry, which has no host here, logs its
// own).
bool HasRunErrors(const std::string& log) {
  for (const std::string category : {"CURL", "CORE", "MAIN", "JSON", "GVS"}) {
    if (Contains(log, "[  ERROR][" + std::string(11 - category.size(), ' ') + category + "]")) return true;
  }
  return false;
}

// The history text of `paths`, in order.
std::string HistoryText(const std::vector<std::string>& paths) {
  std::string text = "[";
  for (const std::string& p : paths) text += (text.size() > 1 ? ",\"" : "\"") + p + "\"";
  return text + "]";
}

// The paths of a history text, in order.
std::vector<std::string> RecordedIn(const std::string& history) {
  std::vector<std::string> paths;
  for (size_t open = history.find('"'); open != std::string::npos; open = history.find('"', open + 1)) {
    size_t close = history.find('"', open + 1);
    if (close == std::string::npos) break;
    paths.push_back(history.substr(open + 1, close - open - 1));
    open = close;
  }
  return paths;
}

class SystemLimits : public DownloaderWorld {};

// Linux takes paths of up to 4,095 bytes: a game folder of more than 300
// characters gets every file, its version file and its history.
TEST_F(SystemLimits, GameFolderOfMoreThanThreeHundredCharactersGetsEveryFile) {
  StartCdn();
  StartGvs({{"cfg", "7"}});
  Publish("alpha", "7");
  const std::string folder = Work() + "/games/" + std::string(120, 'a') + "/" + std::string(120, 'b') + "/" +
                             std::string(120, 'c');
  ASSERT_GT(folder.size(), 360u);
  std::filesystem::create_directories(folder);
  Entry entry;
  entry.projectDirectoryText = folder;
  Configure({entry});

  const std::string log = Run();
  EXPECT_FALSE(Contains(log, "Path too long")) << log;
  EXPECT_FALSE(HasRunErrors(log)) << log;
  std::vector<std::string> placed;
  for (const std::string& name : Names("alpha", "7")) {
    const std::string path = folder + "/main/extvex/" + name;
    EXPECT_GT(path.size(), 256u);
    EXPECT_TRUE(IsRegularFile(path)) << name;
    EXPECT_TRUE(ReadFileBytes(path) == Published(name)) << name;
    EXPECT_FALSE(FileExists(path + ".tmp")) << name;
    placed.push_back(path);
  }
  const std::string versionFile = folder + "/main/extvex/version_alphabase_2.1.pc.json";
  EXPECT_EQ(ReadFileBytes(versionFile), VersionFileText("cfg", "7"));
  placed.push_back(versionFile);
  EXPECT_EQ(History(), HistoryText(placed));
}

// Soft and hard descriptor limits of 256 and of 64: every file arrives,
// with fewer transfers at once (under 256 the locks of 1,250 download
// folders take their share), and the peak of descriptors in
// use, sampled from /proc while the run lasts, stays below the limit.
struct DescriptorCase {
  const char* name;
  size_t entries;  // four files each
  size_t limit;
  bool fewerTransfers;  // than the 50 without a limit
};

void PrintTo(const DescriptorCase& c, std::ostream* os) { *os << c.name; }

class DescriptorLimit : public DownloaderWorld, public ::testing::WithParamInterface<DescriptorCase> {};

TEST_P(DescriptorLimit, EveryFileArrives) {
  const DescriptorCase& c = GetParam();
  StartCdn();
  std::vector<Entry> entries;
  for (size_t i = 0; i < c.entries; ++i) {
    Entry e;
    e.project = "p" + std::to_string(i);
    entries.push_back(e);
  }
  StartGvs({{"cfg", "7"}});
  for (const Entry& e : entries) Publish(e.project, "7");
  Configure(entries);

  const std::string limit = std::to_string(c.limit);
  std::vector<std::string> argv = {"/usr/bin/prlimit", "--nofile=" + limit + ":" + limit, "--"};
  std::vector<std::string> program = Argv();
  argv.insert(argv.end(), program.begin(), program.end());
  BackgroundProcess run;
  ASSERT_TRUE(run.Start(argv, dir_.File("start"), Environment(), dir_.File("run.out")));
  const size_t peak = PeakDescriptors(run);
  std::cout << "peak descriptors in use: " << peak << std::endl;
  RecordProperty("peak_descriptors", static_cast<int>(peak));
  EXPECT_EQ(run.exitStatus(), 0) << ReadFileBytes(dir_.File("run.out"));

  const std::string log = ReadFileBytes(dir_.File("start/vexdownloader.log"));
  EXPECT_FALSE(HasRunErrors(log)) << log.substr(0, 4000);
  EXPECT_EQ(Contains(log, " transfers at once\r\n"), c.fewerTransfers) << log.substr(0, 4000);
  EXPECT_LT(peak, c.limit);
  std::vector<std::pair<std::string, std::string>> installed;
  for (const Entry& e : entries) installed.emplace_back(e.project, "7");
  size_t placed = 0;
  for (const Entry& e : entries) {
    for (const std::string& name : Names(e.project, "7")) {
      placed += ReadFileBytes(Destination(e.project, name)) == "content of " + name ? 1 : 0;
    }
  }
  EXPECT_EQ(placed, 4 * c.entries);
  EXPECT_TRUE(History() == HistoryOf(installed)) << "the history is not exact";
}

INSTANTIATE_TEST_SUITE_P(SystemLimits, DescriptorLimit,
                         ::testing::Values(DescriptorCase{"FiveThousandFilesUnder256", 1250, 256, true},
                                           DescriptorCase{"FourHundredFilesUnder64", 100, 64, true}),
                         [](const ::testing::TestParamInfo<DescriptorCase>& info) { return info.param.name; });

// The game folder's "main" is a tmpfs of 1 MiB, in a mount namespace of
// the run's own, and the dev pack is 2 MiB: its write fails like a full
// disk. The dev group is cleaned up and not recorded, what is recorded is
// whole, and no temporary file is left. The tmpfs goes with the namespace
// when the run ends; what it held is copied out for the checks first.
TEST_F(SystemLimits, FullFileSystemRecordsOnlyWhatIsWhole) {
  // The first 256 KiB of each answer go at once, the rest at 256 KiB/s: the
  // small files are in place long before the dev pack fills the tmpfs.
  StartCdn(256 << 10);
  StartGvs({{"cfg", "7"}});
  Publish("alpha", "7");
  const std::vector<std::string> names = Names("alpha", "7");
  const std::string devPack = Pattern(2 << 20, 3);
  WriteFileBytes(Served(names[3]), devPack);
  WriteFileBytes(dir_.File("published/" + names[3]), devPack);
  Configure({Entry{}});
  const std::string mountPoint = GameDir("alpha") + "/main";
  const std::string copy = dir_.File("tmpfs-copy");
  std::filesystem::create_directories(mountPoint);
  std::filesystem::create_directories(copy);

  const std::string script =
      "mount -t tmpfs -o size=1m,mode=0755 vextest \"$1\" || exit 97\n"
      "mnt=$1; out=$2; shift 2\n"
      "\"$@\"; status=$?\n"
      "cp -a \"$mnt/.\" \"$out\" || exit 98\n"
      "exit $status\n";
  std::vector<std::string> argv = {"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
                                   script,             "sh",      mountPoint,      copy};
  std::vector<std::string> program = Argv();
  argv.insert(argv.end(), program.begin(), program.end());
  ProcessResult r = RunProcess(argv, dir_.File("start"), Environment(), 120000);
  ASSERT_TRUE(r.started);
  ASSERT_FALSE(r.timedOut);
  ASSERT_NE(r.exitCode, 97) << "no tmpfs could be mounted: " << r.output;
  ASSERT_NE(r.exitCode, 98) << "the tmpfs could not be copied: " << r.output;
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_TRUE(std::filesystem::is_empty(mountPoint)) << "the tmpfs outlived its namespace";

  const std::string log = ReadFileBytes(dir_.File("start/vexdownloader.log"));
  EXPECT_TRUE(Contains(log, "'" + cdn_.BaseUrl() + names[3] +
                                "': Failed writing received data to disk/application\r\n"))
      << log;
  EXPECT_TRUE(Contains(log, "Cleaning up all Dev files for project 'alpha' due to failed downloads")) << log;
  // Where a path of the game folder's "main" was while the run lasted.
  auto onTmpfs = [&](const std::string& path) { return copy + path.substr(mountPoint.size()); };
  for (const std::string& name : names) {
    EXPECT_FALSE(FileExists(onTmpfs(Destination("alpha", name)) + ".tmp")) << name;
  }
  for (size_t i : {2, 3}) EXPECT_FALSE(FileExists(onTmpfs(Destination("alpha", names[i])))) << names[i];
  for (size_t i : {0, 1}) EXPECT_EQ(ReadFileBytes(onTmpfs(Destination("alpha", names[i]))), Published(names[i]));
  EXPECT_EQ(ReadFileBytes(onTmpfs(VersionFile("alpha"))), VersionFileText("cfg", "7"));
  EXPECT_EQ(History(), HistoryText({Destination("alpha", names[0]), Destination("alpha", names[1]),
                                    VersionFile("alpha")}));
  // Whatever is recorded is whole where it was placed.
  for (const std::string& path : RecordedIn(History())) {
    SCOPED_TRACE(path);
    ASSERT_EQ(path.compare(0, mountPoint.size(), mountPoint), 0);
    const std::string name = path.substr(ExtVex("alpha").size() + 1);
    const std::string expected =
        path == VersionFile("alpha") ? VersionFileText("cfg", "7") : Published(name);
    EXPECT_TRUE(ReadFileBytes(onTmpfs(path)) == expected);
  }
}

}  // namespace
}  // namespace e2e
