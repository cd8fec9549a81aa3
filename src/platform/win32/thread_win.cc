#include "platform/thread.h"

#include <system_error>
#include <utility>

namespace platform {

// Exception handlers run on the faulting thread's own stack on Windows, so a
// thread needs nothing before its body.
std::optional<std::thread> StartThread(std::function<void()> body) {
  try {
    return std::thread(std::move(body));
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

}  // namespace platform
