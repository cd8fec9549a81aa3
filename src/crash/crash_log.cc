/*
 * Formats the crash library's messages on the stack and passes them to a single callback, held in
 * an atomic so that it can be exchanged while other threads log.
 */
#include "crash/crash_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace {

std::atomic<CrashLogCallback> g_callback{nullptr};

}  // namespace

void SetCrashLogCallback(CrashLogCallback callback) { g_callback.store(callback); }

void CrashLog(uint8_t level, const char* format, ...) {
  // Loaded once, so the null check and the call use the same pointer.
  CrashLogCallback callback = g_callback.load();
  if (callback == nullptr) return;
  char message[1024];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(message, sizeof(message), format, args);
  va_end(args);
  if (n < 0) message[0] = '\0';
  callback(level, message);
}
