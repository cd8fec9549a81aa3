/*
 * Writes a one-line JSON summary of a crash, info.json, into this run's folder. The work is split
 * in two around the fault: PrepareCrashInfoFile gathers the session id, executable name and path
 * beforehand, and WriteCrashInfoFile later adds the changelist, time and error codes. Both share
 * g_info, so the preparation has to run first. Once written, the file is also registered with the
 * crash handler's archive list.
 */
#include "crash/crash_info_file.h"

#include <string>

#include "buildinfo/build_info.h"
#include "crash/crash_handler.h"
#include "crash/fixed_text.h"
#include "log/log.h"
#include "log/safe_format.h"
#include "log/text.h"
#include "platform/clock.h"
#include "platform/fault_hooks.h"
#include "platform/file_system.h"
#include "platform/last_error.h"
#include "platform/process.h"

namespace {

constexpr size_t kInfoPathLimit = 255;

// Fixed arrays rather than strings, so the fault path reads ready text without allocating.
struct InfoFileState {
  bool prepared = false;
  char path[1024] = {};
  wchar_t widePath[kInfoPathLimit + 1] = {};
  char executableName[1024] = {};
  uint64_t sessionId = 0;
};

InfoFileState g_info;

// "%04d-%02d-%02d %02d:%02d:%02d(%03dms)".
void AppendCrashTime(SafeFormatBuffer* out, const platform::CalendarTime& t) {
  // Each value is followed by its separator, so 7 March 2024 09:05:02 and 45 ms gives "2024-03-07
  // 09:05:02(045ms)".
  const struct {
    int value;
    int width;
    const char* after;
  } fields[] = {{t.year, 4, "-"},   {t.month, 2, "-"},  {t.day, 2, " "},           {t.hour, 2, ":"},
                {t.minute, 2, ":"}, {t.second, 2, "("}, {t.millisecond, 3, "ms)"}};
  for (const auto& field : fields) {
    SafeAppendSigned(out, field.value, field.width);
    SafeAppendText(out, field.after);
  }
}

}  // namespace

// Async-signal-safe: written at a fault.
size_t FormatCrashInfoLine(char* buffer, size_t capacity, const CrashInfoValues& v) {
  SafeFormatBuffer out = MakeSafeFormatBuffer(buffer, capacity);
  SafeAppendText(&out, "{\"changelist\":");
  SafeAppendSigned(&out, v.changelist);
  SafeAppendText(&out, ",\"project\":\"hlr\",\"platform\":\"pc\",\"service_name\":\"vexdownloader\",\"crash_time\":\"");
  AppendCrashTime(&out, v.utcTime);
  SafeAppendText(&out, " UTC\",\"mote_session_id\":");
  SafeAppendUnsigned(&out, v.sessionId);
  SafeAppendText(&out, ",\"executable_name\":\"");
  SafeAppendText(&out, v.executableName);
  SafeAppendText(&out, "\",\"exception_code\":");
  SafeAppendUnsigned(&out, v.exceptionCode);
  SafeAppendText(&out, ",\"win32_last_error\":");
  SafeAppendUnsigned(&out, v.lastError);
  SafeAppendText(&out, "}");
  return out.length;
}

// Call before a fault can happen: it builds wide strings, and the first CrashHandler_GetRunFolder
// call creates and prunes folders. If the executable path can't be read, the name stays as it was
// and preparation goes on.
void PrepareCrashInfoFile(uint64_t sessionId) {
  g_info.sessionId = sessionId;
  std::wstring exe = platform::ExecutablePath(256);
  if (exe.empty()) {
    Log(LOG_ERROR, LOG_MAIN, L"Failed to get module file name: %ls", LastErrorText());
  } else {
    size_t slash = exe.find_last_of(platform::kPathSeparator);
    std::wstring name = slash == std::wstring::npos ? exe : exe.substr(slash + 1);
    WideToUtf8Fixed(g_info.executableName, sizeof(g_info.executableName), name.c_str());
  }
  const std::wstring& runFolder = CrashHandler_GetRunFolder();
  if (runFolder.empty()) return;  // no private place for crash data
  std::wstring path = runFolder + platform::kPathSeparator + L"info.json";
  CopyWideFixed(g_info.widePath, sizeof(g_info.widePath) / sizeof(wchar_t), path.c_str());
  // Converted from the bounded wide copy, not from `path`, so the file written and the archive
  // entry come from the same text.
  WideToUtf8Fixed(g_info.path, sizeof(g_info.path), g_info.widePath);
  // Set last: after the early return above, WriteCrashInfoFile does nothing.
  g_info.prepared = true;
}

void WriteCrashInfoFile(uint32_t exceptionCode) {
  if (!g_info.prepared) return;
  int file = platform::CreateFileForFault(g_info.path, false);
  if (file < 0) return;
  CrashInfoValues values;
  values.changelist = BuildInfo_GetChangelist();
  // Not UtcTimeNow: gmtime_r takes the C library's time-zone lock.
  const uint64_t ticks = platform::UtcTicks100ns();
  // Ticks are 100 ns, so 12345678 of them split into 1 second and 234 milliseconds.
  values.utcTime = platform::CalendarTimeOfSeconds(static_cast<int64_t>(ticks / 10000000ULL),
                                                   static_cast<int>(ticks / 10000ULL % 1000ULL));
  values.sessionId = g_info.sessionId;
  values.executableName = g_info.executableName;
  values.exceptionCode = exceptionCode;
  values.lastError = platform::GetLastError();
  char line[2048];
  size_t length = FormatCrashInfoLine(line, sizeof(line), values);
  platform::WriteFileForFault(file, line, length);
  platform::CloseFileForFault(file);

  // CrashHandler_WakeMonitor writes the archive list to the data file, so this record must be
  // added before that call to be included.
  CrashArchiveFile record;
  CopyTextFixed(record.zipname, sizeof(record.zipname), "info.json");
  CopyWideFixed(record.fullpath, sizeof(record.fullpath) / sizeof(wchar_t), g_info.widePath);
  record.mark_delete = false;
  record.priority = kPriorityMandatory;
  record.archive_target = kTargetAllDumps;
  CrashHandler_AddArchiveFile(&record);
}
