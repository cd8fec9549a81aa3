#include "handler_wait.h"

#include <cctype>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "platform/process.h"

namespace {

// The whole of a /proc file, or what could be read of it. Plain reads: a
// process that ends while it is read makes read() fail, which the C++
// streams turn into an exception and the probe into an abort before the
// fault it was asked for.
std::string ReadProcFile(const std::string& path) {
  std::string text;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return text;
}

}  // namespace

// A process whose command line names the pid and that has mapped the shared
// mutex is about to wait on it.
bool HandlerOfIsWaiting(uint32_t pid) {
  std::string needle = std::string("--engine_pid") + '\0' + std::to_string(pid) + '\0';
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return false;
  bool waiting = false;
  while (!waiting) {
    dirent* entry = readdir(proc);
    if (entry == nullptr) break;
    if (!std::isdigit(static_cast<unsigned char>(entry->d_name[0]))) continue;
    std::string folder = std::string("/proc/") + entry->d_name;
    if (ReadProcFile(folder + "/cmdline").find(needle) == std::string::npos) continue;
    waiting = ReadProcFile(folder + "/maps").find("/namedMutex-") != std::string::npos;
  }
  closedir(proc);
  return waiting;
}

bool HandlerIsWaiting() { return HandlerOfIsWaiting(platform::CurrentProcessId()); }
