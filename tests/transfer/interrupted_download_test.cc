// A run killed with SIGKILL in the middle of a large download leaves no
// partial file at any destination and the previous history whole; the next
// run finishes the job.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "support/nginx_fixture.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

// Kills a batch run in the middle of a throttled download and checks what is left on disk. A first
// run places a small file and writes a history; a second run of the same driver is killed while
// the large file's temporary file is still growing. The same batch is then run again and must
// complete from whatever the killed run left behind.
constexpr size_t kLargeBytes = 24u << 20;
constexpr uint64_t kRateBytes = 6u << 20;  // four seconds for the large file

// 131 is odd, so the bytes of any 256-byte stretch of a block differ, and i / 4096 shifts each
// block by one. Byte 0 is 0 and byte 4096 is 1, where i * 131 alone would give 0 again, so swapped
// neighbouring blocks show.
std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 4096) & 0xFF);
  return bytes;
}

// A file that does not exist yet counts as 0 bytes, which lets the wait loop poll before the
// download has begun.
uint64_t SizeOf(const std::string& path) {
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  return ec ? 0 : size;
}

TEST(InterruptedDownloadTest, SigkillMidDownloadLosesNothing) {
  TempDir dir;
  std::filesystem::create_directories(dir.File("cdn/1"));
  std::filesystem::create_directories(dir.File("game"));
  std::filesystem::create_directories(dir.File("run"));
  WriteFileBytes(dir.File("cdn/1/small.bin"), "small file");
  const std::string large = Pattern(kLargeBytes);
  WriteFileBytes(dir.File("cdn/1/large.bin"), large);
  NginxFixture nginx;
  NginxOptions options;
  options.root = dir.File("cdn");
  options.limitRateBytes = kRateBytes;
  ASSERT_TRUE(nginx.Start(options)) << nginx.Diagnostics();

  const std::string entry = "entry game " + dir.File("game") + " " + nginx.BaseUrl() + " 1\n";
  WriteFileBytes(dir.File("first.batch"), entry + "standard 1/small.bin\n");
  WriteFileBytes(dir.File("second.batch"), entry + "standard 1/small.bin\nstandard 1/large.bin\ndev 1/small.bin\n");
  const std::string driver = std::string(VEX_BIN_DIR) + "/file_batch_driver";

  ProcessResult first = RunProcess({driver, dir.File("first.batch")}, dir.File("run"));
  ASSERT_EQ(first.exitCode, 0) << first.output;
  const std::string history = ReadFileBytes(dir.File("run/vex_history.json"));
  ASSERT_NE(history.find("small.bin"), std::string::npos);
  const std::string versionFile = dir.File("game/main/extvex/version_game_1.0.json");
  const std::string version = ReadFileBytes(versionFile);
  ASSERT_FALSE(version.empty());

  const std::string destination = dir.File("game/main/extvex/1/large.bin");
  BackgroundProcess run;
  ASSERT_TRUE(run.Start({driver, dir.File("second.batch")}, dir.File("run"), {}, dir.File("run/second.out")));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // 2 MiB at 6 MiB per second takes about a third of a second, which leaves over three seconds of
  // transfer for the kill to land in.
  while (SizeOf(destination + ".tmp") < (2u << 20) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_GE(SizeOf(destination + ".tmp"), 2u << 20) << "the download never got going";
  ASSERT_LT(SizeOf(destination + ".tmp"), kLargeBytes);
  run.Signal(SIGKILL);
  int status = 0;
  ASSERT_TRUE(run.Wait(10000, &status));
  // Had the driver ended by itself, the checks below would say nothing about a kill.
  ASSERT_TRUE(WIFSIGNALED(status));

  EXPECT_FALSE(FileExists(destination));
  EXPECT_EQ(ReadFileBytes(dir.File("run/vex_history.json")), history);
  EXPECT_EQ(ReadFileBytes(versionFile), version);
  EXPECT_EQ(ReadFileBytes(dir.File("game/main/extvex/1/small.bin")), "small file");
  EXPECT_FALSE(FileExists(dir.File("run/vex_history.json.new")));

  ProcessResult next = RunProcess({driver, dir.File("second.batch")}, dir.File("run"), {}, 60000);
  ASSERT_EQ(next.exitCode, 0) << next.output;
  // EXPECT_EQ would print both 24 MiB strings on a mismatch.
  EXPECT_TRUE(ReadFileBytes(destination) == large);
  EXPECT_FALSE(FileExists(destination + ".tmp"));
  EXPECT_NE(ReadFileBytes(dir.File("run/vex_history.json")).find("large.bin"), std::string::npos);
}

}  // namespace
