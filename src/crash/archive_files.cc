/*
 * Collects the files of the crash archive in a fixed-size list that holds one record per zip name,
 * and gives the text for priority and target values.
 */
#include "crash/archive_files.h"

#include "crash/crash_log.h"
#include "crash/fixed_text.h"

bool AddCrashArchiveFile(CrashArchiveList* list, const CrashArchiveFile* file) {
  if (file == nullptr) {
    CrashLog(kCrashLogError, "The given crashFile parameter can't be equal to nullptr.\n");
    return false;
  }
  if (list->count == 0) {
    list->files[0] = *file;
    list->count = 1;
    return true;
  }
  if (list->count >= kMaxArchiveFiles) {
    CrashLog(kCrashLogError, "Archive file: Maximum number of files reached (%u). Can't add '%s' to the crash files\n",
             static_cast<unsigned>(kMaxArchiveFiles), file->zipname);
    return false;
  }
  for (size_t i = 0; i < list->count; ++i) {
    // Names differing only in ASCII case are the same file: adding "A.log" after "a.log"
    // overwrites that slot and leaves the count unchanged.
    if (EqualsIgnoringAsciiCase(list->files[i].zipname, file->zipname)) {
      list->files[i] = *file;
      return true;
    }
  }
  list->files[list->count++] = *file;
  return true;
}

const char* CrashArchivePriorityName(uint8_t priority) {
  // Indexed by the priority value, so the order must match the constants, with kPriorityVeryLow
  // last.
  static const char* const kNames[] = {"mandatory", "very_high", "high", "medium", "low", "very_low"};
  return priority <= kPriorityVeryLow ? kNames[priority] : "invalid priority";
}

const char* CrashArchiveTargetName(uint8_t target) {
  static const char* const kNames[] = {"all_dumps", "minidump_only", "fulldump_only"};
  return target <= kTargetFulldumpOnly ? kNames[target] : "invalid archive target";
}
