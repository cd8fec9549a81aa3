// Starting a detached program and watching it.
//
// Windows: CreateProcessW with the program as the application name, the
// command-line text, no handle inheritance, DETACHED_PROCESS, the parent's
// environment and current directory (or the one given) and default start-up
// information.
//
// Linux: posix_spawn in a new session (setsid), every descriptor above the
// standard three closed in the child, the parent's environment and current
// directory (or the one given), no signal blocked and SIGPIPE back at its
// default (the program ignores it). Arguments are passed as separate argv
// elements; there is no shell and no quoting.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// The file-name suffix of programs: ".exe" on Windows, none on Linux.
const wchar_t* ExecutableSuffix();

// A started child; closing the handle does not stop the child.
struct ChildProcess {
  int pid = -1;
  bool reaped = false;
  uintptr_t handle = 0;  // Windows: the process handle, until it is reaped
};

// Starts `path` (UTF-8) with `argv` (argv[0] included), in `directory` when
// it is not empty. Windows passes one command-line text instead of argv:
// `commandLine` when it is not empty (at most 2047 characters, given as it
// is), else argv quoted so that CommandLineToArgvW gives it back. False on
// failure, with the last error set.
bool SpawnDetached(const std::string& path, const std::vector<std::string>& argv, ChildProcess* child,
                   const std::string& directory = {}, const std::wstring& commandLine = {});

// A zero-time wait: true while the child runs; once it has ended it is reaped
// (Windows: its handle closed) and this returns false.
bool ChildIsRunning(ChildProcess* child);

// True while any process with `pid` exists (Linux: it may be a zombie;
// Windows: it has not ended).
bool ProcessExists(int pid);

}  // namespace platform
