#include "handler_wait.h"

#include <windows.h>

#include <tlhelp32.h>

namespace {

// How long a started handler is given to open the mutex and wait on it.
constexpr ULONGLONG kSettleTicks100ns = 10000000ULL;  // 1 s

ULONGLONG AgeOf(DWORD pid) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr) return 0;
  FILETIME created, exited, kernel, user, now;
  BOOL ok = GetProcessTimes(process, &created, &exited, &kernel, &user);
  CloseHandle(process);
  if (!ok) return 0;
  GetSystemTimeAsFileTime(&now);
  ULARGE_INTEGER a, b;
  a.LowPart = created.dwLowDateTime;
  a.HighPart = created.dwHighDateTime;
  b.LowPart = now.dwLowDateTime;
  b.HighPart = now.dwHighDateTime;
  return b.QuadPart > a.QuadPart ? b.QuadPart - a.QuadPart : 0;
}

}  // namespace

// Windows shows no waiters of a mutex: a handler child of `pid` that has
// run for a second is taken to wait on it.
bool HandlerOfIsWaiting(uint32_t pid) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return false;
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof(entry);
  bool waiting = false;
  for (BOOL more = Process32FirstW(snapshot, &entry); more && !waiting; more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ParentProcessID != pid) continue;
    if (lstrcmpiW(entry.szExeFile, L"hlrCrashHandler.exe") != 0) continue;
    waiting = AgeOf(entry.th32ProcessID) >= kSettleTicks100ns;
  }
  CloseHandle(snapshot);
  return waiting;
}

bool HandlerIsWaiting() { return HandlerOfIsWaiting(GetCurrentProcessId()); }
