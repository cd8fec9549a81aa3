// The progress window on a display that accepts the connection and never
// answers (a stopped server, a stalled forwarded display): Close returns
// within its bound, says so once, and the program ends normally.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "support/process.h"
#include "support/temp_dir.h"
#include "support/window_log_capture.h"
#include "support/x11_test_server.h"
#include "ui/progress_window.h"

namespace fs = std::filesystem;

namespace {

const auto* const kLogEnvironment = ::testing::AddGlobalTestEnvironment(new WindowLogCapture);

const std::string kLine =
    "][WARNING][     WINDOW]: The window system did not let the UI thread end within 3000 ms; closing without it\r\n";
constexpr auto kBound = std::chrono::milliseconds(kProgressWindowCloseWaitMs + kProgressWindowInterruptGraceMs);

size_t CountOf(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(StalledDisplay, CloseReturnsWithinItsBound) {
  SilentXServer server;
  ASSERT_TRUE(server.Start()) << "no free display number for the silent server";
  const char* old = std::getenv("DISPLAY");
  std::optional<std::string> previous = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
  setenv("DISPLAY", server.display().c_str(), 1);
  LogMark mark;
  {
    ProgressWindow window(7);
    window.Start(platform::CurrentModule(), L"Patch Downloader");
    ASSERT_TRUE(server.WaitForClient(10000));
    auto start = std::chrono::steady_clock::now();
    window.Close();
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(kProgressWindowCloseWaitMs));
    EXPECT_LE(took, kBound + std::chrono::seconds(1));
  }
  if (previous) {
    setenv("DISPLAY", previous->c_str(), 1);
  } else {
    unsetenv("DISPLAY");
  }
  EXPECT_EQ(CountOf(mark.Since(), kLine), 1u) << mark.Since();
  // The server goes away with the test: the thread left behind in the
  // connection attempt then fails it and ends by itself.
}

// The whole program: the thread left blocked in the connection attempt must
// not stand in the way of a normal end (status 0, no signal).
TEST(StalledDisplay, ProgramEndsNormallyWithTheUiThreadStillBlocked) {
  for (const char* flags : {"4", "7"}) {
    SCOPED_TRACE(flags);
    SilentXServer server;
    ASSERT_TRUE(server.Start()) << "no free display number for the silent server";
    TempDir dir;
    std::string await = dir.File("close-now");
    BackgroundProcess probe;
    ASSERT_TRUE(probe.Start({std::string(VEX_BIN_DIR) + "/window_probe", flags}, dir.path(),
                            {{"DISPLAY", server.display()}, {"VEX_PROBE_AWAIT_FILE", await}},
                            dir.File("probe.out")));
    ASSERT_TRUE(server.WaitForClient(10000)) << ReadFileBytes(dir.File("probe.out"));
    WriteFileBytes(await, "");
    int status = 0;
    bool ended = probe.Wait(30000, &status);
    if (!ended) probe.Stop();
    ASSERT_TRUE(ended) << "the program did not end with its UI thread blocked";
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::string output = ReadFileBytes(dir.File("probe.out"));
    long took = std::strtol(output.c_str(), nullptr, 10);
    EXPECT_GE(took, static_cast<long>(kProgressWindowCloseWaitMs)) << output;
    EXPECT_LE(took, static_cast<long>(kBound.count()) + 1000) << output;
    std::string log = ReadFileBytes(dir.File("vexdownloader.log"));
    EXPECT_EQ(CountOf(log, kLine), 1u) << log;
    EXPECT_NE(log.find("== Closing the logfile =="), std::string::npos) << log;
  }
}

}  // namespace
