// Whether the crash handler that watches this process is ready for the
// hand-over, for the probe's "await the handler" option.
#pragma once

// True once a process watching us waits on the shared mutex (or, where
// that cannot be seen, has had time to).
bool HandlerIsWaiting();
