// Running test steps as an ordinary user.
//
// Root ignores file permissions, and CI runs as root, so a test of a
// permission fault drops to another uid for the step that must meet it:
// either a forked child running a function, or a program started through
// setpriv. Skip only when CanSwitchUsers() is false (not root): then the
// current user is already unprivileged and the fault is real without it.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

// The conventional unprivileged account, and a second one for tests that
// stage another local user (an attacker) beside the victim.
inline constexpr uid_t kNobodyUid = 65534;
inline constexpr gid_t kNobodyGid = 65534;
inline constexpr uid_t kOtherUid = 65533;
inline constexpr gid_t kOtherGid = 65533;

// True when this process may change its uid (it runs as root).
bool CanSwitchUsers();

// Runs `step` in a forked child that has dropped to uid/gid (no
// supplementary groups) and returns what it returned; -1 when the child
// could not start or drop its privileges, -2 when it died by a signal.
// The child shares nothing back but the return value. The step may
// allocate, so call it while the test process runs no other thread (one
// could hold the allocator's lock at the fork); to run a program as the
// user from a test with servers, start it with AsUserArgv instead.
int RunAsUser(uid_t uid, gid_t gid, const std::function<int()>& step);

// The argv prefix that starts a program as uid/gid through setpriv:
// {"/usr/bin/setpriv", "--reuid=..", "--regid=..", "--clear-groups", "--"}.
std::vector<std::string> AsUserArgv(uid_t uid, gid_t gid);

// Hands `path` (not recursively) to uid/gid, so that user may work in a
// folder the test made. False when chown fails.
bool GiveToUser(const std::string& path, uid_t uid, gid_t gid);

// Makes `path` and each of its parents up to the root searchable (o+x) so
// another uid can reach a test folder below a private temporary one.
void OpenPathForOthers(const std::string& path);
