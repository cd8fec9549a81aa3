// An auto-reset event: one Set wakes one Wait and is consumed by it.
//
// Windows: an unnamed auto-reset event (CreateEventW). Linux: a mutex and a
// condition variable around a flag. The mutex is held only inside Set and
// Wait, never while calling out, so the crash path may Set from a signal
// handler as long as the faulting thread is not itself inside Set or Wait.
#pragma once

#include <cstdint>
#include <memory>

namespace platform {

inline constexpr uint32_t kWaitInfinite = 0xFFFFFFFFu;

class AutoResetEvent {
 public:
  AutoResetEvent();
  ~AutoResetEvent();
  AutoResetEvent(const AutoResetEvent&) = delete;
  AutoResetEvent& operator=(const AutoResetEvent&) = delete;

  // False only when the event could not be created (last error set).
  bool Valid() const { return native_ != nullptr; }
  // Signals the event; it stays signalled until one Wait consumes it.
  bool Set();
  // Waits at most `timeoutMs` (kWaitInfinite: no limit). True when the event
  // was signalled; the signal is consumed.
  bool Wait(uint32_t timeoutMs);

 private:
  struct Native;  // the platform's event
  std::unique_ptr<Native> native_;
};

}  // namespace platform
