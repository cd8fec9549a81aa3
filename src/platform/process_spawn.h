// Starting a detached program and watching it.
//
// The Linux form of CreateProcess with DETACHED_PROCESS and no handle
// inheritance: posix_spawn in a new session (setsid), every descriptor above
// the standard three closed in the child, the parent's environment and
// current directory (or the one given). Arguments are passed as separate argv elements; there
// is no shell and no quoting.
#pragma once

#include <string>
#include <vector>

namespace platform {

// A started child; closing the handle does not stop the child.
struct ChildProcess {
  int pid = -1;
  bool reaped = false;
};

// Starts `path` with `argv` (argv[0] included), in `directory` when it is
// not empty. False on failure, with the last error set.
bool SpawnDetached(const std::string& path, const std::vector<std::string>& argv, ChildProcess* child,
                   const std::string& directory = {});

// A zero-time wait: true while the child runs; once it has ended it is reaped
// and this returns false.
bool ChildIsRunning(ChildProcess* child);

// True while any process with `pid` exists (it may be a zombie).
bool ProcessExists(int pid);

}  // namespace platform
