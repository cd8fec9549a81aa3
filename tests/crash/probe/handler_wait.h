// Whether the crash handler that watches this process is ready for the
// hand-over, for the probe's "await the handler" option.
#pragma once

#include <cstdint>

// True once a process watching process `pid` waits on the shared mutex
// (or, where that cannot be seen, has had time to).
bool HandlerOfIsWaiting(uint32_t pid);

// The same for this process.
bool HandlerIsWaiting();
