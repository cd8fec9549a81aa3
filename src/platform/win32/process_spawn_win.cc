/*
 * Starts detached child processes and tells whether a process still runs. SpawnDetached builds one
 * command line, from the argument list unless a ready text is given, and stores the process handle
 * in the ChildProcess. ChildIsRunning polls that handle and closes it once the child has ended,
 * while ProcessExists works from a bare process id and closes what it opens.
 */
#include "platform/process_spawn.h"

#include <windows.h>

#include "log/text.h"
#include "platform/last_error.h"
#include "platform/win32/command_line_quote.h"

namespace platform {
namespace {

constexpr size_t kCommandLineLimit = 2048;  // wide characters, terminator included

std::wstring JoinArguments(const std::vector<std::string>& argv) {
  std::wstring line;
  for (size_t i = 0; i < argv.size(); ++i) {
    if (i > 0) line += L' ';
    std::wstring arg = ToWide(argv[i]);
    // The program name follows simpler rules: quotes only, no escapes.
    line += i == 0 ? (arg.find_first_of(L" \t") == std::wstring::npos ? arg : L"\"" + arg + L"\"") : QuoteArgument(arg);
  }
  return line;
}

}  // namespace

// Backslashes are special only before a quote, so they are counted and written once the next
// character is known: C:\my dir gains outer quotes but keeps its single backslash.
std::wstring QuoteArgument(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      // Doubled backslashes read back as themselves and one more escapes the quote, so one
      // backslash before a quote becomes three.
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    backslashes = 0;
    out += c;
  }
  // Doubled so that the closing quote still ends the argument: one trailing backslash becomes two.
  out.append(backslashes * 2, L'\\');
  out += L'"';
  return out;
}

const wchar_t* ExecutableSuffix() { return L".exe"; }

bool SpawnDetached(const std::string& path, const std::vector<std::string>& argv, ChildProcess* child,
                   const std::string& directory, const std::wstring& commandLine) {
  std::wstring application = ToWide(path);
  std::wstring text = commandLine.empty() ? JoinArguments(argv) : commandLine;
  if (text.size() > kCommandLineLimit - 1) text.resize(kCommandLineLimit - 1);
  // CreateProcessW may write into its command line.
  wchar_t buffer[kCommandLineLimit];
  text.copy(buffer, text.size());
  // copy adds no terminator; the text holds at most 2047 characters here, so this index stays
  // within the array.
  buffer[text.size()] = L'\0';
  std::wstring folder = ToWide(directory);

  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info = {};
  if (!CreateProcessW(application.c_str(), buffer, nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr,
                      folder.empty() ? nullptr : folder.c_str(), &startup, &info)) {
    SetLastError(::GetLastError());
    return false;
  }
  CloseHandle(info.hThread);
  child->pid = static_cast<int>(info.dwProcessId);
  child->reaped = false;
  child->handle = reinterpret_cast<uintptr_t>(info.hProcess);
  return true;
}

bool ChildIsRunning(ChildProcess* child) {
  if (child->handle == 0 || child->reaped) return false;
  HANDLE process = reinterpret_cast<HANDLE>(child->handle);
  // A zero timeout only polls: the handle is signalled once the process has ended.
  if (WaitForSingleObject(process, 0) == WAIT_TIMEOUT) return true;
  CloseHandle(process);
  child->handle = 0;
  child->reaped = true;
  return false;
}

bool ProcessExists(int pid) {
  if (pid <= 0) return false;
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  // Access denied means that the process exists but may not be opened.
  if (process == nullptr) return ::GetLastError() == ERROR_ACCESS_DENIED;
  // A process object outlives its process while a handle to it is open, so a successful open alone
  // does not prove that it runs.
  bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return running;
}

}  // namespace platform
