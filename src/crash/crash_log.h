// The crash-reporting library's own log: a callback with levels 3 error,
// 2 warning, 1 and 0 informational. Messages are formatted into a 1024-byte
// stack buffer (longer ones are cut) by the signal-safe formatter, so
// reporting needs no heap and no lock and can run on the fault path. The
// formats use only what it knows (log/safe_format.h): %s, %.Ns, %d, %i, %u
// with l, ll or z.
#pragma once

#include <cstdint>

#include "log/printf_format.h"

using CrashLogCallback = void (*)(uint8_t level, const char* message);

inline constexpr uint8_t kCrashLogError = 3;
inline constexpr uint8_t kCrashLogWarning = 2;
inline constexpr uint8_t kCrashLogNote = 1;

// nullptr silences the library.
void SetCrashLogCallback(CrashLogCallback callback);
void CrashLog(uint8_t level, const char* format, ...) VEX_PRINTF_FORMAT(2, 3);
