/*
 * Starts detached children with posix_spawn and answers whether a process is still there.
 * SpawnDetached fills the ChildProcess that ChildIsRunning later polls and reaps; ProcessExists
 * takes a bare pid and reaps nothing.
 */
#include "platform/process_spawn.h"

#include <cerrno>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/last_error.h"

extern char** environ;

namespace platform {

const wchar_t* ExecutableSuffix() { return L""; }

// The command-line text is the Windows form; argv says the same here.
bool SpawnDetached(const std::string& path, const std::vector<std::string>& argv, ChildProcess* child,
                   const std::string& directory, const std::wstring&) {
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  // The array must end in a null pointer; it borrows the strings of argv, which outlive the call.
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  // Nothing but the standard streams reaches the child.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (!directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  // An ignored signal would stay ignored across exec.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // Each attribute set above takes effect only with its flag here; SETSID also takes the child out
  // of the caller's session and terminal.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, path.c_str(), &actions, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself rather than setting errno.
  if (rc != 0) {
    SetLastErrorFromErrno(rc, path);
    return false;
  }
  child->pid = pid;
  child->reaped = false;
  return true;
}

bool ChildIsRunning(ChildProcess* child) {
  if (child->pid <= 0 || child->reaped) return false;
  int status = 0;
  pid_t rc = waitpid(child->pid, &status, WNOHANG);
  if (rc == 0) return true;
  // Exit and a failed waitpid both end here; the mark stops later calls from waiting on a pid that
  // may be reused.
  child->reaped = true;
  return false;
}

// Signal 0 only checks; EPERM means the process exists but may not be signalled.
bool ProcessExists(int pid) { return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM); }

}  // namespace platform
