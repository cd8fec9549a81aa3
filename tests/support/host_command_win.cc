/*
 * Carries commands from a Windows test process to a Linux service through files in a shared spool
 * folder. Request writes the fields to "<id>.tmp", renames that to "<id>.req", polls for "<id>.rc"
 * and then reads "<id>.out". RunHostCommand sends "run"; HostBackgroundProcess sends "start" and
 * keeps that request's id, which its later "stop" uses to name the process. Arguments are
 * translated to host paths on the way out, while the spool folder is translated the other way.
 */
#include "support/host_command.h"

#include <windows.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// Wine's own exports: the host path of a Windows path and back. Both
// answers are allocated on the process heap.
using UnixNameFunction = char*(CDECL*)(const wchar_t*);
using DosNameFunction = wchar_t*(CDECL*)(const char*);

// Looked up at run time because Windows itself lacks these exports; the answer is then null and
// the callers handle it.
template <typename Function>
Function WineExport(const char* name) {
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr) return nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(kernel, name)));
}

std::wstring Widen(const std::string& text) {
  // A length of -1 makes the count include the terminating NUL: "abc" gives 4, so the string is
  // sized 3 and the second call's NUL lands on the string's own terminator. A failed conversion
  // gives 0 and an empty result.
  int length = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  std::wstring out(length > 0 ? length - 1 : 0, L'\0');
  if (length > 1) MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), length);
  return out;
}

std::string Narrow(const std::wstring& text) {
  int length = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string out(length > 0 ? length - 1 : 0, '\0');
  if (length > 1) WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), length, nullptr, nullptr);
  return out;
}

// Accepts "C:\x" and "C:/x"; a bare "C:" or a relative path is not translated.
bool IsWindowsPath(const std::string& text) {
  return text.size() >= 3 && std::isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':' &&
         (text[2] == '\\' || text[2] == '/');
}

// The host's path of a Windows path, also after curl's "@" of a file
// argument; other text unchanged.
std::string HostPath(const std::string& text) {
  if (text.size() > 1 && text[0] == '@' && IsWindowsPath(text.substr(1))) return "@" + HostPath(text.substr(1));
  if (!IsWindowsPath(text)) return text;
  static UnixNameFunction toUnix = WineExport<UnixNameFunction>("wine_get_unix_file_name");
  if (toUnix == nullptr) return text;
  char* unixName = toUnix(Widen(text).c_str());
  if (unixName == nullptr) return text;
  std::string out(unixName);
  HeapFree(GetProcessHeap(), 0, unixName);
  return out;
}

// The spool folder as this process sees it, empty without the service.
std::string SpoolFolder(std::string* why) {
  const char* spool = std::getenv("VEX_HOST_COMMAND_SPOOL");
  // A variable that is set but empty counts as unset.
  if (spool == nullptr || *spool == '\0') spool = VEX_HOST_COMMAND_SPOOL_DEFAULT;
  static DosNameFunction toDos = WineExport<DosNameFunction>("wine_get_dos_file_name");
  if (toDos == nullptr) {
    *why = "no host-command service: this is not Wine, there is no host to run commands on";
    return {};
  }
  wchar_t* dosName = toDos(spool);
  if (dosName == nullptr) {
    *why = std::string("no host-command service: the spool folder ") + spool + " has no Windows name";
    return {};
  }
  std::string out = Narrow(dosName);
  HeapFree(GetProcessHeap(), 0, dosName);
  // The service counts as running only while "ready" exists and "stop" does not, so one that has
  // been told to end gets no new requests.
  bool ready = GetFileAttributesW(Widen(out + "\\ready").c_str()) != INVALID_FILE_ATTRIBUTES &&
               GetFileAttributesW(Widen(out + "\\stop").c_str()) == INVALID_FILE_ATTRIBUTES;
  if (!ready) {
    *why = std::string("no host-command service is running in ") + spool + " (its CTest fixture starts it)";
    return {};
  }
  return out;
}

std::string NewId() {
  // The process id separates test processes running side by side, the tick count a reused process
  // id, and the counter calls made within the same tick.
  static std::atomic<unsigned> counter{0};
  return std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount64()) + "-" +
         std::to_string(counter++);
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(std::filesystem::path(Widen(path)), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Sends one request and waits for its answer.
ProcessResult Request(const std::vector<std::string>& fields, int timeoutMs, std::string* id) {
  ProcessResult result;
  std::string why;
  std::string spool = SpoolFolder(&why);
  if (spool.empty()) {
    result.output = why;
    return result;
  }
  *id = NewId();
  const std::string base = spool + "\\" + *id;
  {
    // The stream closes at the end of this block, before the rename below, since an open file
    // could not be moved.
    std::ofstream out(std::filesystem::path(Widen(base + ".tmp")), std::ios::binary);
    // Each field ends in a NUL, so arguments may hold spaces, quotes or line breaks without any
    // escaping.
    for (const std::string& field : fields) out << field << '\0';
    if (!out) {
      result.output = "host-command service: cannot write a request into " + spool;
      return result;
    }
  }
  // The rename lets the request appear under its final name with its content complete.
  if (!MoveFileW(Widen(base + ".tmp").c_str(), Widen(base + ".req").c_str())) {
    result.output = "host-command service: cannot place the request (" + std::to_string(GetLastError()) + ")";
    return result;
  }
  // Stays true when the wait times out, so a caller has to look at `timedOut` as well as
  // `started`.
  result.started = true;
  ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(timeoutMs);
  while (GetFileAttributesW(Widen(base + ".rc").c_str()) == INVALID_FILE_ATTRIBUTES) {
    if (GetTickCount64() > deadline) {
      result.timedOut = true;
      result.output = "host-command service: no answer within " + std::to_string(timeoutMs) + " ms";
      return result;
    }
    Sleep(10);
  }
  // The output is read as soon as the ".rc" file is seen, so the service has to finish ".out"
  // before it creates ".rc".
  result.exitCode = std::atoi(ReadAll(base + ".rc").c_str());
  result.output = ReadAll(base + ".out");
  DeleteFileW(Widen(base + ".rc").c_str());
  DeleteFileW(Widen(base + ".out").c_str());
  return result;
}

}  // namespace

bool RunningUnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  // Wine's ntdll exports this function and the one of Windows does not.
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

ProcessResult RunHostCommand(const std::vector<std::string>& argv, const std::string& cwd, int timeoutMs) {
  std::vector<std::string> fields = {"run", HostPath(cwd)};
  for (const std::string& arg : argv) fields.push_back(HostPath(arg));
  std::string id;
  return Request(fields, timeoutMs, &id);
}

HostBackgroundProcess::~HostBackgroundProcess() { Stop(); }

bool HostBackgroundProcess::Start(const std::vector<std::string>& argv, const std::string& cwd,
                                  const std::string& logPath) {
  // Ends a process from an earlier Start first; its id would otherwise be overwritten and nothing
  // could stop it any more.
  Stop();
  std::vector<std::string> fields = {"start", HostPath(cwd), HostPath(logPath)};
  for (const std::string& arg : argv) fields.push_back(HostPath(arg));
  std::string id;
  ProcessResult r = Request(fields, 30000, &id);
  if (!r.started || r.timedOut || r.exitCode != 0) return false;
  // Kept only after a successful start, so Stop sends no request for a process that never ran.
  id_ = id;
  return true;
}

void HostBackgroundProcess::Stop() {
  if (id_.empty()) return;
  std::string id;
  // "/" fills the place of the working folder. The answer is ignored, and the id is cleared
  // whatever it was.
  Request({"stop", "/", id_}, 30000, &id);
  id_.clear();
}
