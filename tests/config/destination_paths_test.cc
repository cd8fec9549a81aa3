// Path rules of the downloads and version files.
#include "config/destination_paths.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/download_records.h"
#include "support/native_path.h"

namespace {

// Expected paths are written with forward slashes and go through NativePath before the comparison.
struct JoinCase {
  std::wstring a;
  std::wstring b;
  std::wstring joined;
};

// A separator is added only when the first part is not empty and does not already end with one. So
// "D:\Game\" gets no second one, an empty first part yields no leading one, and "a" with an empty
// second part becomes "a/".
TEST(DestinationPathsTest, JoinPath) {
  const std::vector<JoinCase> cases = {
      {L"", L"main\\extvex", L"main/extvex"},
      {L"D:\\Game", L"main\\extvex", L"D:/Game/main/extvex"},
      {L"D:\\Game\\", L"main\\extvex", L"D:/Game/main/extvex"},
      {L"/srv/game/", L"x", L"/srv/game/x"},
      {L"a\\b/c", L"d\\e", L"a/b/c/d/e"},
      // Nothing else is normalised: a second part that starts with a
      // separator or is absolute is still appended.
      {L"a", L"/b", L"a//b"},
      {L"a", L"", L"a/"},
  };
  for (const JoinCase& c : cases) {
    // The message narrows the path character by character, which is enough for the ASCII inputs of
    // this table.
    EXPECT_EQ(JoinPath(c.a, c.b), NativePath(c.joined)) << std::string(c.a.begin(), c.a.end());
  }
  EXPECT_EQ(ToBackslashes("123/a\\b.bin"), NativePath(std::string("123/a/b.bin")));
}

struct DestinationCase {
  std::wstring projectDirectory;
  std::string name;
  std::wstring destination;
};

// The folder main/extvex goes between the project directory and the name; with an empty project
// directory the result is a relative path. The last case has a non-ASCII letter in both parts, as
// the name is a byte string that must be converted to wide characters before joining.
TEST(DestinationPathsTest, GetDestinationPath) {
  const std::vector<DestinationCase> cases = {
      {L"D:\\Game", "123/pack_core_9.1.pc.bin", L"D:/Game/main/extvex/123/pack_core_9.1.pc.bin"},
      {L"D:\\Game\\", "123/pack_core_9.1.pc.bin", L"D:/Game/main/extvex/123/pack_core_9.1.pc.bin"},
      {L"", "123/pack_core_9.1.pc.bin", L"main/extvex/123/pack_core_9.1.pc.bin"},
      {L"/srv/game", "123\\manifest.bin", L"/srv/game/main/extvex/123/manifest.bin"},
      {L"/srv/g\u00e4me", "\u00fcber.bin", L"/srv/g\u00e4me/main/extvex/\u00fcber.bin"},
  };
  for (const DestinationCase& c : cases) {
    DownloadSubConfig config;
    config.projectDirectory = c.projectDirectory;
    // The entry refers to config and does not copy it, so config has to outlive the entry.
    DynamicRuntimeEntry entry(config);
    EXPECT_EQ(GetDestinationPath(entry, c.name), NativePath(c.destination)) << c.name;
  }
}

TEST(DestinationPathsTest, FullDestinationPathsListStandardThenDev) {
  DownloadSubConfig config;
  config.projectDirectory = L"/p";
  DynamicRuntimeEntry entry(config);
  // The order within each group is kept as well, and each name gets the same prefix as in
  // GetDestinationPath.
  entry.standardGroup.files = {"1/a.bin", "1/b.bin"};
  entry.devGroup.files = {"1/dev.bin"};
  EXPECT_EQ(GetFullDestinationPaths(entry),
            (std::vector<std::wstring>{NativePath(L"/p/main/extvex/1/a.bin"), NativePath(L"/p/main/extvex/1/b.bin"),
                                       NativePath(L"/p/main/extvex/1/dev.bin")}));
}

struct VersionPathCase {
  std::wstring projectDirectory;
  std::string basefilename;
  std::string engineVersion;
  std::string vexRestrict;
  std::wstring path;
};

// The name is put together from the base name, the engine version and the restriction: "core",
// "9.1" and "pc" give version_core_9.1.pc.json. An empty restriction takes its dot with it, which
// gives version_core_9.1.json and not a double dot.
TEST(DestinationPathsTest, GetVersionFilePath) {
  const std::vector<VersionPathCase> cases = {
      {L"D:\\Game", "core", "9.1", "pc", L"D:/Game/main/extvex/version_core_9.1.pc.json"},
      {L"D:\\Game", "core", "9.1", "", L"D:/Game/main/extvex/version_core_9.1.json"},
      {L"", "hud", "10", "x", L"main/extvex/version_hud_10.x.json"},
  };
  for (const VersionPathCase& c : cases) {
    DownloadSubConfig config;
    config.projectDirectory = c.projectDirectory;
    config.basefilename = c.basefilename;
    config.engineVersion = c.engineVersion;
    config.vexRestrict = c.vexRestrict;
    DynamicRuntimeEntry entry(config);
    EXPECT_EQ(GetVersionFilePath(entry), NativePath(c.path));
  }
}

}  // namespace
