/*
 * Runs a function in a forked child under another uid and passes its result back as the exit
 * status, or builds the setpriv arguments that do the same for a program. The remaining helpers
 * change a path's owner or mode so that the other user can reach it.
 */
#include "support/unprivileged_user.h"

#include <grp.h>
#include <cerrno>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

bool WaitForChild(pid_t pid, int* status) {
  for (;;) {
    if (waitpid(pid, status, 0) == pid) return true;
    if (errno != EINTR) return false;
  }
}

}  // namespace

int RunAsUser(uid_t uid, gid_t gid, const std::function<int()>& step) {
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    // The groups must go first: once setuid has given up root, the other two calls would fail.
    if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(255);
    // Refuse to run the step when the drop did not bind.
    if (geteuid() != uid || getegid() != gid) _exit(255);
    int result = step();
    // _exit skips the exit handlers and stdio buffers copied from the parent. Only 8 bits survive,
    // so a step returning -1 arrives as 255 and is reported as -1.
    _exit(result & 0xFF);
  }
  int status = 0;
  if (!WaitForChild(pid, &status)) return -1;
  if (WIFSIGNALED(status)) return -2;
  int code = WEXITSTATUS(status);
  return code == 255 ? -1 : code;
}

bool CanSwitchUsers() { return geteuid() == 0; }

std::vector<std::string> AsUserArgv(uid_t uid, gid_t gid) {
  return {"/usr/bin/setpriv", "--reuid=" + std::to_string(uid), "--regid=" + std::to_string(gid), "--clear-groups",
          "--"};
}

bool GiveToUser(const std::string& path, uid_t uid, gid_t gid) { return chown(path.c_str(), uid, gid) == 0; }

void OpenPathForOthers(const std::string& path) {
  std::string current = path;
  while (!current.empty() && current != "/") {
    struct stat st;
    if (stat(current.c_str(), &st) == 0) chmod(current.c_str(), (st.st_mode & 07777) | S_IXOTH);
    std::string::size_type slash = current.find_last_of('/');
    if (slash == std::string::npos || slash == 0) break;
    current.resize(slash);
  }
}
