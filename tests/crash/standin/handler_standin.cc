// Stands in for hlrCrashHandler in the hand-over tests. It appends one line
// per start to $VEX_STANDIN_RECORD (its argv, then what it did) and then,
// by $VEX_STANDIN_MODE:
//   exit  ends at once;
//   hold  takes the shared mutex when the client lets go of it and never
//         gives it back; it ends once the client process is gone.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "crash/handler/handler_options.h"
#include "platform/clock.h"
#include "platform/named_mutex.h"
#include "platform/process_spawn.h"

namespace {

void Record(const std::string& line) {
  const char* path = std::getenv("VEX_STANDIN_RECORD");
  if (path == nullptr) return;
  std::FILE* f = std::fopen(path, "a");
  if (f == nullptr) return;
  std::fprintf(f, "%s\n", line.c_str());
  std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
  std::string args;
  for (int i = 1; i < argc; ++i) args += std::string(i > 1 ? "|" : "") + argv[i];
  Record("start " + args);
  const char* mode = std::getenv("VEX_STANDIN_MODE");
  if (mode == nullptr || std::string(mode) != "hold") return 0;

  std::optional<HandlerOptions> options = ParseHandlerOptions(argc, argv);
  if (!options) return 1;
  int pid = static_cast<int>(HandlerOptionNumber(*options, "--engine_pid").value_or(0));
  std::unique_ptr<platform::NamedMutex> mutex = platform::NamedMutex::Open(options->values["--shared_mutex_name"]);
  if (!mutex) return 1;
  platform::MutexWait result = platform::MutexWait::kTimedOut;
  while (result == platform::MutexWait::kTimedOut && platform::ProcessExists(pid)) result = mutex->Wait(200);
  if (result == platform::MutexWait::kAcquired) {
    Record("holding");
    while (platform::ProcessExists(pid)) platform::SleepMilliseconds(100);
  }
  mutex->Unlink();
  return 0;
}
