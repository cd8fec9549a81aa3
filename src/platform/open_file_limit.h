// The number of files a process may hold open.
//
// Raising the soft limit to the hard one at start-up leaves more room for
// everything; what is left after that decides how many transfers a batch
// runs at once (transfer/transfer_limits.h).
//
// Windows sets no per-process limit of this kind: handles and sockets are
// bounded only by the system's memory, so RaiseOpenFileLimit has nothing
// to do and SpareOpenFiles reports no limit.
#pragma once

#include <cstddef>
#include <optional>

namespace platform {

// Raises the calling process's soft limit of open files to its hard limit.
// False when the system refused, with the last error set; nothing changes
// then.
bool RaiseOpenFileLimit();

// How many more descriptors the process may open now: its soft limit less
// the descriptors already open (0 when none is left). Nothing when no limit
// applies (Windows, or an unlimited soft limit).
std::optional<size_t> SpareOpenFiles();

}  // namespace platform
