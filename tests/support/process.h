// Running programs from tests: one-shot runs with a time limit, and
// background servers that are stopped when the object goes away.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

using EnvList = std::vector<std::pair<std::string, std::string>>;

struct ProcessResult {
  bool started = false;
  bool timedOut = false;
  int exitCode = -1;    // valid when the process exited
  int termSignal = 0;   // the signal that ended it, 0 when it exited
  std::string output;   // standard output and error together
};

// Runs argv[0] (a path) with the given arguments in `cwd`, the current
// environment plus `env` (a value of "\x01" removes the variable), and waits
// at most `timeoutMs`; a process still running then is killed.
ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& cwd, const EnvList& env = {},
                         int timeoutMs = 60000);

class BackgroundProcess {
 public:
  BackgroundProcess() = default;
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  // Output goes to `logPath` (appended), or is discarded when empty.
  bool Start(const std::vector<std::string>& argv, const std::string& cwd, const EnvList& env = {},
             const std::string& logPath = {});
  int pid() const { return pid_; }
  // False once the process has ended; its wait status is then exitStatus().
  bool Running();
  void Signal(int sig);
  // Sends SIGTERM, waits up to `graceMs`, then SIGKILL. Returns the wait status.
  int Stop(int graceMs = 3000);
  // Waits for the process to end by itself; false on time-out.
  bool Wait(int timeoutMs, int* status);
  // The wait status of the last process this object saw end, -1 before.
  int exitStatus() const { return exitStatus_; }

 private:
  int pid_ = -1;
  int exitStatus_ = -1;
};

// A TCP port on 127.0.0.1 that was free a moment ago.
int FindFreePort();
// True once something accepts connections on 127.0.0.1:port.
bool WaitForTcpPort(int port, int timeoutMs);

// Whether process `pid` holds a socket listening on `port` (read from
// /proc).
bool ProcessListensOn(int pid, int port);

// True once `process` is running, accepts connections on 127.0.0.1:port and
// holds the listening socket itself. Gives up as soon as the process ends
// (a server that could not bind its port exits) or after `timeoutMs`; `why`
// then says which.
bool WaitForServer(BackgroundProcess& process, int port, int timeoutMs, std::string* why);

// Starts the server that `argvFor(port)` describes on a free loopback port
// and waits until it accepts connections there, trying up to three ports
// (another program may take one in the meantime). Output goes to `logPath`.
// `*port` is the port in use; on failure `why` says what went wrong last.
bool StartServerOnFreePort(BackgroundProcess& process, const std::function<std::vector<std::string>(int)>& argvFor,
                           const std::string& cwd, const std::string& logPath, int* port, std::string* why);

// A wait status in words: "exited with status 1", "ended by signal 9".
std::string DescribeWaitStatus(int status);
