/*
 * Splits the crash summary into work done at start-up and work done at the fault.
 * PrepareCrashInfoFile stores the session id, the executable's name and the target path in one
 * static record. WriteCrashInfoFile later reads that record, formats the line into a stack buffer,
 * writes it and adds the file to the crash library's archive list. Preparation has to come first
 * and has to find a run folder, otherwise the fault path writes nothing.
 */
#include "crash/crash_info_file.h"

#include <cstdio>
#include <string>

#include "buildinfo/build_info.h"
#include "crash/crash_handler.h"
#include "crash/fixed_text.h"
#include "log/log.h"
#include "log/text.h"
#include "platform/fault_hooks.h"
#include "platform/file_system.h"
#include "platform/last_error.h"
#include "platform/process.h"

namespace {

constexpr size_t kInfoPathLimit = 255;

struct InfoFileState {
  // Set last, once both paths are filled in; while it is false, WriteCrashInfoFile returns at
  // once.
  bool prepared = false;
  char path[1024] = {};
  wchar_t widePath[kInfoPathLimit + 1] = {};
  char executableName[1024] = {};
  uint64_t sessionId = 0;
};

InfoFileState g_info;

}  // namespace

size_t FormatCrashInfoLine(char* buffer, size_t capacity, const CrashInfoValues& v) {
  int n = std::snprintf(buffer, capacity,
                        "{\"changelist\":%d,\"project\":\"hlr\",\"platform\":\"pc\",\"service_name\":\"%s\","
                        "\"crash_time\":\"%04d-%02d-%02d %02d:%02d:%02d(%03dms) UTC\",\"mote_session_id\":%llu,"
                        "\"executable_name\":\"%s\",\"exception_code\":%lu,\"win32_last_error\":%lu}",
                        v.changelist, "vexdownloader", v.utcTime.year, v.utcTime.month, v.utcTime.day,
                        v.utcTime.hour, v.utcTime.minute, v.utcTime.second, v.utcTime.millisecond,
                        static_cast<unsigned long long>(v.sessionId), v.executableName,
                        static_cast<unsigned long>(v.exceptionCode), static_cast<unsigned long>(v.lastError));
  if (n < 0) return 0;
  // snprintf returns the length the whole line would need. With a capacity of 2048 and a result of
  // 3000 the buffer holds 2047 characters, and that is the length returned. The capacity must be
  // at least 1.
  return static_cast<size_t>(n) < capacity ? static_cast<size_t>(n) : capacity - 1;
}

void PrepareCrashInfoFile(uint64_t sessionId) {
  g_info.sessionId = sessionId;
  std::wstring exe = platform::ExecutablePath(256);
  // A missing name does not stop the preparation: executableName keeps its old content, empty on
  // the first call, and the summary can still be written.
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
  // Converted from widePath, not from path, so the file created at the fault and the one
  // registered for the archive have the same name. 255 characters of at most four UTF-8 bytes make
  // 1020 bytes, which fits the 1024.
  WideToUtf8Fixed(g_info.path, sizeof(g_info.path), g_info.widePath);
  g_info.prepared = true;
}

void WriteCrashInfoFile(uint32_t exceptionCode) {
  if (!g_info.prepared) return;
  int file = platform::CreateFileForFault(g_info.path, false);
  if (file < 0) return;
  CrashInfoValues values;
  values.changelist = BuildInfo_GetChangelist();
  values.utcTime = platform::UtcTimeNow();
  values.sessionId = g_info.sessionId;
  values.executableName = g_info.executableName;
  values.exceptionCode = exceptionCode;
  values.lastError = platform::GetLastError();
  char line[2048];
  size_t length = FormatCrashInfoLine(line, sizeof(line), values);
  platform::WriteFileForFault(file, line, length);
  platform::CloseFileForFault(file);

  // Registered only after the file was created and closed, so a failed creation adds no archive
  // entry.
  CrashArchiveFile record;
  CopyTextFixed(record.zipname, sizeof(record.zipname), "info.json");
  CopyWideFixed(record.fullpath, sizeof(record.fullpath) / sizeof(wchar_t), g_info.widePath);
  record.mark_delete = false;
  record.priority = kPriorityMandatory;
  record.archive_target = kTargetAllDumps;
  CrashHandler_AddArchiveFile(&record);
}
