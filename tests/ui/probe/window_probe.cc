// A small program that shows the progress window like the downloader does
// and closes it again, for the tests of a window system that stops
// answering.
//
//   window_probe <mode flags>
//
// It opens the log in the current directory, starts the window, waits until
// the file named by $VEX_PROBE_AWAIT_FILE exists (when set; up to 60 s),
// closes the window, prints how long Close took in milliseconds, closes the
// log and returns 0.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "log/log.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "ui/progress_window.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: window_probe <mode flags>\n");
    return 2;
  }
  uint32_t flags = static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10));
  OpenLog();
  {
    ProgressWindow window(flags);
    window.Start(platform::CurrentModule(), L"Patch Downloader");
    std::optional<std::string> await = platform::GetEnvironment("VEX_PROBE_AWAIT_FILE");
    for (int i = 0; await && i < 3000 && !std::filesystem::exists(*await); ++i) platform::SleepMilliseconds(20);
    auto start = std::chrono::steady_clock::now();
    window.Close();
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    std::printf("%lld\n", static_cast<long long>(took.count()));
    std::fflush(stdout);
  }
  CloseLog();
  return 0;
}
