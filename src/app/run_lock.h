// One run per working directory.
//
// A run holds the working directory itself locked for its whole life
// (platform/folder_lock.h), taken before the history is read. A second
// downloader started on the same folder finds it held and changes nothing:
// no download, no deletion, no history or version file written. Whatever
// stands at "vex_history.json.lock" (a FIFO, a link, a folder, a file of
// another user) cannot make either run give way.
//
// The run also holds "vex_history.json.lock" beside the history, without
// sharing, where a regular file can be made or opened there: downloaders
// of earlier releases lock only that file, and must keep out too. That
// file is never removed (a peer may hold it), never reached through a
// link, and never needed: when it cannot be had, the folder lock alone
// keeps runs apart.
#pragma once

#include <memory>

#include "platform/file_system.h"
#include "platform/folder_lock.h"

inline constexpr const wchar_t* kRunLockFileName = L"vex_history.json.lock";

enum class RunLockState {
  kHeld,         // this run owns the folder
  kBusy,         // another downloader holds it: this run must change nothing
  kUnavailable,  // neither the folder nor the lock file can be locked: the
                 // run goes on without them, logged once
};

struct RunLock {
  RunLockState state = RunLockState::kUnavailable;
  std::unique_ptr<platform::File> file;  // the lock file, open for the whole run when it could be had
};

// Takes the lock on the current directory in `locks` (which keeps it) and
// the lock file; logs a busy folder (ERROR) or a lock that cannot be had
// at all (WARNING), both in category CORE.
RunLock LockWorkingDirectory(platform::FolderLocks& locks);
