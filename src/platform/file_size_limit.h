// The largest file a process may write (RLIMIT_FSIZE on POSIX).
//
// By default a write beyond that limit ends the process (SIGXFSZ), which
// would leave a run's temporaries behind and its history unsaved. After
// this call such a write fails instead ("File too large"), and the run
// treats it like a full disk. No limit exists on Windows.
#pragma once

namespace platform {

// Makes writes beyond the file-size limit fail with an error.
void FailWritesBeyondFileSizeLimit();

}  // namespace platform
