#include "handler_wait.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/process.h"

// A process whose command line names the pid and that has mapped the shared
// mutex is about to wait on it.
bool HandlerOfIsWaiting(uint32_t pid) {
  std::string needle = std::string("--engine_pid") + '\0' + std::to_string(pid) + '\0';
  // Processes come and go while /proc is read: every step takes the
  // non-throwing form, so a vanished entry never ends the probe with an abort
  // of its own before the fault it was asked for.
  std::error_code error;
  for (std::filesystem::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
    std::ifstream cmdline(it->path() / "cmdline", std::ios::binary);
    std::string args((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
    if (args.find(needle) == std::string::npos) continue;
    std::ifstream maps(it->path() / "maps");
    std::string text((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
    if (text.find("/namedMutex-") != std::string::npos) return true;
  }
  return false;
}

bool HandlerIsWaiting() { return HandlerOfIsWaiting(platform::CurrentProcessId()); }
