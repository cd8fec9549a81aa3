/*
 * Wraps an unnamed auto-reset kernel event that starts unsignalled, so one Set releases at most
 * one Wait; if creation fails, native_ stays empty and both return false.
 */
#include "platform/auto_reset_event.h"

#include <windows.h>

#include <new>

namespace platform {

struct AutoResetEvent::Native {
  HANDLE event;
};

AutoResetEvent::AutoResetEvent() {
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (event == nullptr) return;
  native_.reset(new (std::nothrow) Native{event});
  if (!native_) CloseHandle(event);
}

AutoResetEvent::~AutoResetEvent() {
  if (native_) CloseHandle(native_->event);
}

bool AutoResetEvent::Set() { return native_ && SetEvent(native_->event) != FALSE; }

bool AutoResetEvent::Wait(uint32_t timeoutMs) {
  if (!native_) return false;
  DWORD result = WaitForSingleObject(native_->event, timeoutMs == kWaitInfinite ? INFINITE : timeoutMs);
  // A timed-out wait does not set the last error by itself.
  if (result == WAIT_TIMEOUT) SetLastError(WAIT_TIMEOUT);
  return result == WAIT_OBJECT_0;
}

}  // namespace platform
