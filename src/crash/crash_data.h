// The crash-data values and "datafile.json".
//
// A constant table of 34 keys, each with its value type, and one slot per
// key in static storage holding the type actually stored (0: never set).
// Writing the file reads the slots and the archive list without the heap.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crash/archive_files.h"

enum CrashDataType : uint8_t {
  kDataUnset = 0,
  kDataBool = 1,
  kDataInt32 = 2,
  kDataInt64 = 3,
  kDataUint32 = 4,
  kDataUint64 = 5,
  kDataFloat = 6,
  kDataText = 7,
  kDataWideText = 8,
  kDataArchiveTarget = 9,
  kDataPriority = 10,
};

struct CrashDataKey {
  uint16_t index;
  const char* name;
  CrashDataType type;
};

inline constexpr size_t kCrashDataKeyCount = 34;
inline constexpr size_t kCrashDataTextLimit = 4095;
extern const CrashDataKey kCrashDataKeys[kCrashDataKeyCount];

inline constexpr uint16_t kDataKeySessionId = 15;
inline constexpr uint16_t kDataKeyGameExe = 31;

struct CrashDataSlot {
  uint8_t type = kDataUnset;
  bool boolean = false;
  int64_t integer = 0;
  uint64_t unsignedInteger = 0;
  float real = 0.0f;
  char text[kCrashDataTextLimit + 1] = {};  // UTF-8; wide texts are converted when set
};

struct CrashDataSlots {
  CrashDataSlot slots[kCrashDataKeyCount];
};

// Setters store their own type with the value, whatever the key's type.
void SetCrashDataUint64(CrashDataSlots* data, uint16_t index, uint64_t value);
void SetCrashDataText(CrashDataSlots* data, uint16_t index, const char* text);

// Writes "datafile.json" at the UTF-8 `path`: every set key in table order
// (unset keys are noted, mistyped ones reported), then "crashfiles" with
// the archive list. False when the file cannot be created.
bool WriteCrashDataFile(const char* path, const CrashDataSlots& data, const CrashArchiveList& archive);
