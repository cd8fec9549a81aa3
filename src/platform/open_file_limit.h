// The number of files a process may hold open.
//
// The transfer layer needs a bounded number of descriptors whatever the
// limit (see transfer/http_request_manager.h); raising the soft limit to
// the hard one at start-up only leaves more room for everything else.
#pragma once

namespace platform {

// Raises the calling process's soft limit of open files to its hard limit.
// False when the system refused, with the last error set; nothing changes
// then.
bool RaiseOpenFileLimit();

}  // namespace platform
