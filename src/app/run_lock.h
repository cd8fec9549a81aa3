// One run per working directory.
//
// A run holds an exclusive lock on "vex_history.json.lock" beside the
// history for its whole life, taken before the history is read. A second
// downloader started on the same folder finds it held and changes nothing:
// no download, no deletion, no history or version file written. The lock
// file is never removed (a peer may hold it) and is never reached through a
// link.
#pragma once

#include <memory>

#include "platform/file_system.h"

inline constexpr const wchar_t* kRunLockFileName = L"vex_history.json.lock";

enum class RunLockState {
  kHeld,         // this run owns the folder
  kBusy,         // another downloader holds it: this run must change nothing
  kUnavailable,  // the lock file cannot be made (a folder the user cannot
                 // write): the run goes on without it, logged once
};

struct RunLock {
  RunLockState state = RunLockState::kUnavailable;
  std::unique_ptr<platform::File> file;  // open for the whole run when held
};

// Takes the lock in the current directory; logs a busy folder (ERROR) or a
// lock that cannot be made (WARNING), both in category CORE.
RunLock LockWorkingDirectory();
