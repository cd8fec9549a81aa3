/*
 * Starts a thread that installs its own alternate signal stack before running the body, and
 * reports failed creation as nullopt.
 */
#include "platform/thread.h"

#include <system_error>
#include <utility>

#include "platform/signal_stack.h"

namespace platform {

std::optional<std::thread> StartThread(std::function<void()> body) {
  try {
    return std::thread([body = std::move(body)] {
      InstallAlternateSignalStack();
      body();
    });
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

}  // namespace platform
