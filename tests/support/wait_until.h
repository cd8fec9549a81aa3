// Polling for a condition in tests, every 20 ms up to a time limit.
#pragma once

#include <chrono>
#include <thread>

// True as soon as `condition()` holds; false when it still does not after
// `timeoutMs`. It is asked at least once.
bool WaitUntil(int timeoutMs, const auto& condition) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}
