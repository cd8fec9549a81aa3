// Interim process start: no child can be started.
#include "platform/process_spawn.h"

#include "platform/last_error.h"

namespace platform {

bool SpawnDetached(const std::string&, const std::vector<std::string>&, ChildProcess*, const std::string&) {
  SetLastError(kErrorInvalidFunction);
  return false;
}
bool ChildIsRunning(ChildProcess*) { return false; }
bool ProcessExists(int) { return false; }

}  // namespace platform
