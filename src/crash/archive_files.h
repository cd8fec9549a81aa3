// The list of files the handler archives with a crash report.
//
// Fixed-size records in static storage: the fault path reads the list (and
// adds "info.json" to it) without the heap.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t kMaxArchiveFiles = 50;

enum CrashArchivePriority : uint8_t {
  kPriorityMandatory = 0,
  kPriorityVeryHigh = 1,
  kPriorityHigh = 2,
  kPriorityMedium = 3,
  kPriorityLow = 4,
  kPriorityVeryLow = 5,
};

enum CrashArchiveTarget : uint8_t {
  kTargetAllDumps = 0,
  kTargetMinidumpOnly = 1,
  kTargetFulldumpOnly = 2,
};

struct CrashArchiveFile {
  char zipname[64] = {};     // name inside the archive, 63 characters
  wchar_t fullpath[260] = {};  // where the file is, 259 characters
  bool mark_delete = false;  // the handler may delete it once archived
  uint8_t priority = kPriorityMandatory;
  uint8_t archive_target = kTargetAllDumps;
};

struct CrashArchiveList {
  CrashArchiveFile files[kMaxArchiveFiles];
  size_t count = 0;
};

// Adds `file`, or overwrites the record with the same zipname (ASCII case
// ignored). Reports and returns false for a null record and when the list
// is full, even for a replacement.
bool AddCrashArchiveFile(CrashArchiveList* list, const CrashArchiveFile* file);

const char* CrashArchivePriorityName(uint8_t priority);
const char* CrashArchiveTargetName(uint8_t target);
