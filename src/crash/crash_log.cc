#include "crash/crash_log.h"

#include <atomic>
#include <cstdarg>

#include "log/safe_format.h"

namespace {

std::atomic<CrashLogCallback> g_callback{nullptr};

}  // namespace

void SetCrashLogCallback(CrashLogCallback callback) { g_callback.store(callback); }

void CrashLog(uint8_t level, const char* format, ...) {
  CrashLogCallback callback = g_callback.load();
  if (callback == nullptr) return;
  char message[1024];
  SafeFormatBuffer out = MakeSafeFormatBuffer(message, sizeof message);
  va_list args;
  va_start(args, format);
  SafeAppendFormatV(&out, format, args);
  va_end(args);
  callback(level, message);
}
