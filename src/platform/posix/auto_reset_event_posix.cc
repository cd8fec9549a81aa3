/*
 * An event that lets one waiter through per signal: Set raises a flag under the mutex and wakes
 * one waiter, and Wait clears it again; without its allocated state both return false.
 */
#include "platform/auto_reset_event.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>

namespace platform {

struct AutoResetEvent::Native {
  std::mutex mutex;
  std::condition_variable cond;
  bool signalled = false;
};

AutoResetEvent::AutoResetEvent() : native_(new (std::nothrow) Native) {}

AutoResetEvent::~AutoResetEvent() = default;

bool AutoResetEvent::Set() {
  if (!native_) return false;
  {
    std::lock_guard<std::mutex> lock(native_->mutex);
    native_->signalled = true;
  }
  native_->cond.notify_one();
  return true;
}

bool AutoResetEvent::Wait(uint32_t timeoutMs) {
  if (!native_) return false;
  Native& n = *native_;
  std::unique_lock<std::mutex> lock(n.mutex);
  if (timeoutMs == kWaitInfinite) {
    n.cond.wait(lock, [&n] { return n.signalled; });
  } else if (!n.cond.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&n] { return n.signalled; })) {
    return false;
  }
  // Cleared under the same lock that saw it set, so two Sets before a Wait let only one waiter
  // through.
  n.signalled = false;
  return true;
}

}  // namespace platform
