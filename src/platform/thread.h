// Native threads that carry an alternate signal stack.
#pragma once

#include <functional>
#include <optional>
#include <thread>

namespace platform {

// Starts a thread that installs its alternate signal stack and then runs
// `body` once. Nothing when the thread could not be created.
std::optional<std::thread> StartThread(std::function<void()> body);

}  // namespace platform
