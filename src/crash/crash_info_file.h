// "info.json": the one-line crash summary the host writes into the run
// folder at a fault. Formatting uses a caller buffer only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/clock.h"

struct CrashInfoValues {
  int32_t changelist = 0;
  platform::CalendarTime utcTime;
  uint64_t sessionId = 0;
  const char* executableName = "";  // UTF-8, not escaped
  uint32_t exceptionCode = 0;
  uint32_t lastError = 0;
};

// The line without a line break; returns its length (cut to `capacity`).
size_t FormatCrashInfoLine(char* buffer, size_t capacity, const CrashInfoValues& values);

// Reads and caches what the fault path needs: the executable's file name
// and the file's path in the run folder. Call after the library initialised.
void PrepareCrashInfoFile(uint64_t sessionId);

// Writes "info.json" with `exceptionCode` and registers it as an archive
// file. Nothing happens when the file cannot be created.
void WriteCrashInfoFile(uint32_t exceptionCode);
