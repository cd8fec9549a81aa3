/*
 * Starts programs with fork and execve, collects their wait status, and finds out whether a server
 * is ready. One-shot runs read the output through a pipe until it ends or time runs out;
 * background runs write to a file and are polled through pid_. A status can be collected from the
 * kernel just once, so whichever of Running, Stop or Wait sees the end stores it and sets pid_ to
 * -1. Start overwrites pid_, so an earlier process has to be stopped or waited for before the
 * object is used again.
 */
#include "support/process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

namespace {

// What a forked child needs to run a program, all built before the fork:
// in a process with threads the child may make only async-signal-safe
// calls until exec (another thread may have held the allocator's or the
// environment's lock at the fork), so it neither allocates nor calls setenv.
struct ExecImage {
  std::vector<std::string> argvText;
  std::vector<std::string> envText;
  // These point into the strings above and end with a null pointer, as execve requires; the
  // strings must not change once the pointers are taken.
  std::vector<char*> argv;
  std::vector<char*> envp;
};

// This process's environment with `env` applied ("\x01" removes a name).
std::unique_ptr<ExecImage> PrepareExec(const std::vector<std::string>& argv, const EnvList& env) {
  auto image = std::make_unique<ExecImage>();
  image->argvText = argv;
  for (char** entry = environ; *entry != nullptr; ++entry) image->envText.emplace_back(*entry);
  for (const auto& [name, value] : env) {
    const std::string prefix = name + "=";
    // The prefix includes "=", so setting PATH leaves a variable such as PATHEXT alone. Erasing
    // before adding means a name listed twice in `env` ends up with its last value.
    std::erase_if(image->envText, [&](const std::string& e) { return e.compare(0, prefix.size(), prefix) == 0; });
    if (value != "\x01") image->envText.push_back(prefix + value);
  }
  // Pointers are taken only now that both lists are complete: adding a string could reallocate the
  // vector and leave earlier pointers dangling.
  for (std::string& a : image->argvText) image->argv.push_back(a.data());
  image->argv.push_back(nullptr);
  for (std::string& e : image->envText) image->envp.push_back(e.data());
  image->envp.push_back(nullptr);
  return image;
}

void WriteToStandardError(const char* text) {
  ssize_t ignored = write(2, text, strlen(text));
  (void)ignored;
}

// Runs the program in the forked child; only returns to _exit when exec
// failed, after saying so on the standard error stream (a test's log).
[[noreturn]] void ExecOrReport(const ExecImage& image) {
  execve(image.argv[0], image.argv.data(), image.envp.data());
  // errno is read before any write can change it. strerrordesc_np returns constant text without
  // allocating, or null for an unknown number.
  const char* reason = strerrordesc_np(errno);
  for (const char* part : {"cannot run ", static_cast<const char*>(image.argv[0]), ": ",
                           reason != nullptr ? reason : "unknown error", "\n"}) {
    WriteToStandardError(part);
  }
  // _exit skips the exit handlers and stdio buffers copied from the parent, which exit would run
  // and flush a second time.
  _exit(127);
}

// Polls every 5 ms, since waitpid has no time limit of its own. True means there is nothing more
// to wait for; if waitpid failed, *status keeps the value the caller gave it. The first check
// comes before the deadline test, so a limit of 0 still notices a process that has ended.
bool WaitPid(int pid, int timeoutMs, int* status) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int r = waitpid(pid, status, WNOHANG);
    if (r == pid) return true;
    if (r < 0) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& cwd, const EnvList& env,
                         int timeoutMs) {
  ProcessResult result;
  std::unique_ptr<ExecImage> image = PrepareExec(argv, env);
  int pipeFds[2];
  // Close-on-exec keeps the pipe out of programs started by other threads, whose copy of the write
  // end would delay the end of the output. The dup2 copies on 1 and 2 do not inherit the flag and
  // survive the exec.
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return result;
  pid_t pid = fork();
  if (pid < 0) {
    close(pipeFds[0]);
    close(pipeFds[1]);
    return result;
  }
  if (pid == 0) {
    dup2(pipeFds[1], 1);
    dup2(pipeFds[1], 2);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    ExecOrReport(*image);
  }
  // While the parent held its own write end, read would never report the end of the output.
  close(pipeFds[1]);
  result.started = true;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  char buffer[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timedOut = true;
      kill(pid, SIGKILL);
      break;
    }
    struct pollfd p = {pipeFds[0], POLLIN, 0};
    // Waits at most 200 ms at a time. A poll that times out or is interrupted just goes round
    // again to the deadline check.
    int r = poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 200)));
    if (r > 0) {
      ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
      if (n <= 0) break;
      result.output.append(buffer, static_cast<size_t>(n));
    }
  }
  close(pipeFds[0]);
  int status = 0;
  // The end of the output is not the end of the process, which may close its streams and carry on,
  // so the exit is awaited separately. After a kill, 5 seconds are allowed for collecting it.
  if (!WaitPid(pid, result.timedOut ? 5000 : timeoutMs, &status)) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    result.timedOut = true;
  }
  // After a kill by SIGKILL, exitCode stays -1 and termSignal is 9.
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.termSignal = WTERMSIG(status);
  return result;
}

BackgroundProcess::~BackgroundProcess() {
  if (pid_ > 0) Stop();
}

bool BackgroundProcess::Start(const std::vector<std::string>& argv, const std::string& cwd, const EnvList& env,
                              const std::string& logPath) {
  std::unique_ptr<ExecImage> image = PrepareExec(argv, env);
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    // In a process group of its own, the server does not get the Ctrl-C typed at the test's
    // terminal.
    setpgid(0, 0);
    int out = logPath.empty() ? open("/dev/null", O_WRONLY) : open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (out >= 0) {
      dup2(out, 1);
      dup2(out, 2);
    }
    int in = open("/dev/null", O_RDONLY);
    // A program that reads its input sees the end at once instead of taking the terminal's.
    if (in >= 0) dup2(in, 0);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    ExecOrReport(*image);
  }
  // Success here means the fork worked. A program that cannot be run shows up later, when Running
  // or Wait collects status 127.
  pid_ = pid;
  return true;
}

bool BackgroundProcess::Running() {
  if (pid_ <= 0) return false;
  int status;
  int r = waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    exitStatus_ = status;
    // The kernel may give a collected pid to another process, so it is forgotten at once and
    // Signal, Stop and Wait leave it alone.
    pid_ = -1;
    return false;
  }
  return true;
}

void BackgroundProcess::Signal(int sig) {
  if (pid_ > 0) kill(pid_, sig);
}

int BackgroundProcess::Stop(int graceMs) {
  // With nothing to stop the result is 0, not the earlier status, which remains in exitStatus().
  if (pid_ <= 0) return 0;
  int status = 0;
  kill(pid_, SIGTERM);
  if (!WaitPid(pid_, graceMs, &status)) {
    // SIGKILL cannot be caught or ignored, so the wait after it needs no limit.
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
  }
  exitStatus_ = status;
  pid_ = -1;
  return status;
}

bool BackgroundProcess::Wait(int timeoutMs, int* status) {
  if (pid_ <= 0) return true;
  int s = 0;
  if (!WaitPid(pid_, timeoutMs, &s)) return false;
  if (status != nullptr) *status = s;
  exitStatus_ = s;
  pid_ = -1;
  return true;
}

int FindFreePort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port, which getsockname then reads back. The socket is
  // closed before returning so that the server can bind the port; 0 is returned on failure.
  addr.sin_port = 0;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    socklen_t len = sizeof addr;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) port = ntohs(addr.sin_port);
  }
  close(fd);
  return port;
}

bool WaitForTcpPort(int port, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    // A new socket for each try, because one whose connect failed cannot portably be used again.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

namespace {

// The inodes of the sockets listening on `port` of the loopback address.
std::vector<std::string> ListeningSocketInodes(int port) {
  std::vector<std::string> inodes;
  // A server listening on an IPv6 socket can accept IPv4 connections too and is listed only in the
  // second table.
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      size_t colon = local.rfind(':');
      if (state != "0A" || colon == std::string::npos) continue;
      // State 0A is LISTEN, and the port is in hexadecimal: "0100007F:1F90" gives 1F90, or 8080.
      // Just the port is compared, so a listener on another local address counts as well.
      if (std::strtol(local.c_str() + colon + 1, nullptr, 16) == port) inodes.push_back(inode);
    }
  }
  return inodes;
}

}  // namespace

bool ProcessListensOn(int pid, int port) {
  std::vector<std::string> inodes = ListeningSocketInodes(port);
  if (inodes.empty()) return false;
  std::error_code error;
  const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
  // The error code overloads matter here: the process may end, or its folder be unreadable, during
  // the walk, and the answer is then false rather than an exception.
  for (std::filesystem::directory_iterator it(fds, error), end; !error && it != end; it.increment(error)) {
    std::error_code linkError;
    std::string target = std::filesystem::read_symlink(it->path(), linkError).string();
    for (const std::string& inode : inodes) {
      if (target == "socket:[" + inode + "]") return true;
    }
  }
  return false;
}

bool WaitForServer(BackgroundProcess& process, int port, int timeoutMs, std::string* why) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // Checked on each round before the port, so a server that exits early is reported with its
    // status at once instead of using up the whole time limit.
    if (!process.Running()) {
      *why = "the server " + DescribeWaitStatus(process.exitStatus()) + " before it accepted connections on port " +
             std::to_string(port);
      return false;
    }
    // A port found free can be taken by another program before the server
    // binds it; a connection alone cannot tell which one answers, so the
    // listening socket must be the server's own. One that lost the port
    // exits, and the caller tries another.
    if (WaitForTcpPort(port, 20) && ProcessListensOn(process.pid(), port)) return true;
    if (std::chrono::steady_clock::now() >= deadline) {
      *why = "nothing accepted connections on port " + std::to_string(port) + " within " +
             std::to_string(timeoutMs) + " ms";
      return false;
    }
  }
}

bool StartServerOnFreePort(BackgroundProcess& process, const std::function<std::vector<std::string>(int)>& argvFor,
                           const std::string& cwd, const std::string& logPath, int* port, std::string* why) {
  std::string last;
  for (int attempt = 0; attempt < 3; ++attempt) {
    *port = FindFreePort();
    // argvFor is called again for each port, which lets it rewrite a configuration file that names
    // the port. A failed fork ends the attempts, as another port would not help.
    if (!process.Start(argvFor(*port), cwd, {}, logPath)) {
      *why = "cannot fork";
      return false;
    }
    if (WaitForServer(process, *port, 10000, &last)) return true;
    // Ends a server that is still running but not ready before the next Start replaces its pid;
    // for one that has exited this does nothing.
    process.Stop();
  }
  *why = "did not start on three ports; last: " + last;
  return false;
}

std::string DescribeWaitStatus(int status) {
  // -1 is the starting value of exitStatus_, not a wait status, so it is handled before the
  // macros. On Linux, 256 reads as "exited with status 1" and 9 as "ended by signal 9".
  if (status == -1) return "was never started";
  if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "ended by signal " + std::to_string(WTERMSIG(status));
  return "ended with wait status " + std::to_string(status);
}
