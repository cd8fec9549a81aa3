// Running Windows programs from the tests under Wine or Windows: CreateProcessW
// with a command line quoted for CommandLineToArgvW, the test's environment
// with the given changes, and the output read through one pipe. Linux
// servers cannot be started from here (Wine gives no usable handle for a
// Linux process): the test runner starts them beside the suite.
#include "support/process.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <chrono>
#include <map>
#include <thread>

#include "log/text.h"
#include "platform/win32/command_line_quote.h"

namespace {

// An argument gets a space before it only once the line has text, so the first one starts the
// command line.
std::wstring CommandLineOf(const std::vector<std::string>& argv) {
  std::wstring line;
  for (const std::string& a : argv) {
    if (!line.empty()) line.push_back(L' ');
    line += platform::QuoteArgument(ToWide(a));
  }
  return line;
}

// The current environment with `env` applied ("\x01" removes a variable),
// as the sorted block CreateProcessW takes.
std::wstring EnvironmentBlock(const EnvList& env) {
  // Windows treats variable names without regard to case. Comparing them that way lets a change to
  // "PATH" replace an inherited "Path" instead of adding a second entry, and it gives the order
  // the block needs.
  struct NoCase {
    bool operator()(const std::wstring& a, const std::wstring& b) const { return _wcsicmp(a.c_str(), b.c_str()) < 0; }
  };
  std::map<std::wstring, std::wstring, NoCase> vars;
  if (wchar_t* block = GetEnvironmentStringsW()) {
    // The block is a run of NUL-terminated strings ended by an empty one, so the step is the
    // entry's length plus its terminator.
    for (const wchar_t* p = block; *p != L'\0'; p += wcslen(p) + 1) {
      std::wstring entry = p;
      size_t eq = entry.find(L'=', 1);  // "=C:=C:\..." entries start with '='
      if (eq == std::wstring::npos) continue;
      // For "=C:=C:\dir" the search from index 1 finds the second '=', which gives the name "=C:"
      // and the value "C:\dir".
      vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    FreeEnvironmentStringsW(block);
  }
  for (const auto& [name, value] : env) {
    if (value == "\x01") {
      vars.erase(ToWide(name));
    } else {
      vars[ToWide(name)] = ToWide(value);
    }
  }
  std::wstring out;
  // Each entry keeps its own terminator and one more NUL ends the block: A=1 and B=2 become
  // "A=1\0B=2\0\0".
  for (const auto& [name, value] : vars) out += name + L"=" + value + L'\0';
  out.push_back(L'\0');
  return out;
}

// Owns one handle and closes it on Reset() or destruction. Both null and INVALID_HANDLE_VALUE
// count as empty, because CreateFileW reports failure with the second.
class Handle {
 public:
  explicit Handle(HANDLE h = nullptr) : h_(h) {}
  ~Handle() { Reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  void Reset(HANDLE h = nullptr) {
    if (h_ != nullptr && h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    h_ = h;
  }
  HANDLE get() const { return h_; }
  // Lets an API fill the slot directly. Nothing held before is closed, so use it on an empty
  // Handle only.
  HANDLE* out() { return &h_; }

 private:
  HANDLE h_;
};

// On success the caller owns both handles in `info`. An empty argv throws from at(0). A null
// `output` starts the child without inherited handles.
bool Launch(const std::vector<std::string>& argv, const std::string& cwd, const EnvList& env, HANDLE output,
            PROCESS_INFORMATION* info) {
  std::wstring commandLine = CommandLineOf(argv);
  std::wstring block = EnvironmentBlock(env);
  std::wstring directory = ToWide(cwd);
  std::wstring application = ToWide(argv.at(0));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nullptr;
  startup.hStdOutput = output;
  startup.hStdError = output;
  // CreateProcessW may write into the command line, so it gets a mutable local buffer. The wide
  // environment block needs CREATE_UNICODE_ENVIRONMENT, and an empty `cwd` leaves the child in the
  // caller's directory.
  return CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, output != nullptr,
                        CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, block.data(),
                        directory.empty() ? nullptr : directory.c_str(), &startup, info) != FALSE;
}

struct Winsock {
  Winsock() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  }
  ~Winsock() { WSACleanup(); }
};

// The static starts Winsock on the first call and cleans it up at program exit; later calls do
// nothing.
void EnsureWinsock() { static Winsock winsock; }

// Process handles by process id, since the object itself keeps only pid_. An entry owns its handle
// until Stop() or Wait() closes and erases it, and the open handle keeps Windows from reusing the
// id.
std::map<int, HANDLE>& Children() {
  static std::map<int, HANDLE> children;
  return children;
}

}  // namespace

ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& cwd, const EnvList& env,
                         int timeoutMs) {
  ProcessResult result;
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  Handle readEnd;
  Handle writeEnd;
  if (!CreatePipe(readEnd.out(), writeEnd.out(), &inherit, 0)) return result;
  // Both ends were created inheritable; only the write end is meant for the child.
  SetHandleInformation(readEnd.get(), HANDLE_FLAG_INHERIT, 0);
  PROCESS_INFORMATION info{};
  if (!Launch(argv, cwd, env, writeEnd.get(), &info)) return result;
  Handle process(info.hProcess);
  Handle thread(info.hThread);
  // ReadFile sees the end of the pipe only when every write handle is closed. With this copy still
  // open, the reader would never finish and join() would hang.
  writeEnd.Reset();
  result.started = true;

  // The output is read on a thread of its own, so a chatty child never
  // blocks on a full pipe while we wait for it.
  std::string output;
  std::thread reader([&output, pipe = readEnd.get()] {
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) output.append(buffer, n);
  });
  // A timeout of -1 becomes 0xFFFFFFFF, which is INFINITE.
  if (WaitForSingleObject(process.get(), static_cast<DWORD>(timeoutMs)) == WAIT_TIMEOUT) {
    result.timedOut = true;
    TerminateProcess(process.get(), 0xFFFFFFFFu);
    // TerminateProcess only requests the end, so this waits for it, for 5 seconds at most, before
    // the exit code is read.
    WaitForSingleObject(process.get(), 5000);
  }
  // The pipe ends with the child: the programs under test start theirs
  // without handle inheritance.
  reader.join();
  result.output = std::move(output);
  DWORD code = 0;
  GetExitCodeProcess(process.get(), &code);
  // The code of a child killed above, 0xFFFFFFFF, becomes -1 here.
  result.exitCode = static_cast<int>(code);
  return result;
}

BackgroundProcess::~BackgroundProcess() {
  if (pid_ > 0) Stop();
}

bool BackgroundProcess::Start(const std::vector<std::string>& argv, const std::string& cwd, const EnvList& env,
                              const std::string& logPath) {
  Handle log;
  if (!logPath.empty()) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    // Append access with OPEN_ALWAYS keeps what an existing log holds. Our handle closes when
    // Start() returns; the child writes through its inherited copy.
    log.Reset(CreateFileW(ToWide(logPath).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                          OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  }
  PROCESS_INFORMATION info{};
  // A log that cannot be opened does not stop the launch: the child then runs without output
  // handles.
  if (!Launch(argv, cwd, env, log.get() == INVALID_HANDLE_VALUE ? nullptr : log.get(), &info)) return false;
  CloseHandle(info.hThread);
  pid_ = static_cast<int>(info.dwProcessId);
  Children()[pid_] = info.hProcess;
  return true;
}

// A wait of zero only polls. An exited child stays registered, so Stop() or Wait() can still fetch
// its exit code.
bool BackgroundProcess::Running() {
  if (pid_ <= 0) return false;
  if (WaitForSingleObject(Children()[pid_], 0) == WAIT_OBJECT_0) return false;
  return true;
}

// Windows has no signals: every one ends the child.
void BackgroundProcess::Signal(int) {
  if (pid_ > 0) TerminateProcess(Children()[pid_], 0xFFFFFFFFu);
}

// The child is ended at once; `graceMs` only limits the wait for it to be gone. One that had
// already exited keeps its own code. Without a child the result is 0.
int BackgroundProcess::Stop(int graceMs) {
  if (pid_ <= 0) return 0;
  HANDLE process = Children()[pid_];
  TerminateProcess(process, 0xFFFFFFFFu);
  WaitForSingleObject(process, static_cast<DWORD>(graceMs));
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  CloseHandle(process);
  Children().erase(pid_);
  pid_ = -1;
  return static_cast<int>(code);
}

// True with `status` untouched when there is no child. After a timeout the child stays registered,
// so the call can be repeated.
bool BackgroundProcess::Wait(int timeoutMs, int* status) {
  if (pid_ <= 0) return true;
  HANDLE process = Children()[pid_];
  if (WaitForSingleObject(process, static_cast<DWORD>(timeoutMs)) == WAIT_TIMEOUT) return false;
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  if (status != nullptr) *status = static_cast<int>(code);
  CloseHandle(process);
  Children().erase(pid_);
  pid_ = -1;
  return true;
}

// Binding to port 0 makes the system choose a port, which getsockname reads back. The socket is
// closed so that the caller's program can bind the number. Returns 0 on failure.
int FindFreePort() {
  EnsureWinsock();
  SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  if (s == INVALID_SOCKET) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    int len = sizeof addr;
    if (getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) == 0) port = ntohs(addr.sin_port);
  }
  closesocket(s);
  return port;
}

bool WaitForTcpPort(int port, int timeoutMs) {
  EnsureWinsock();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // The clock is checked between attempts only, so a slow connect can run past the deadline. Each
  // attempt takes a new socket, as one whose connect failed is not reused.
  while (std::chrono::steady_clock::now() < deadline) {
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<u_short>(port));
    bool ok = connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    closesocket(s);
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}
