// How long the monitor thread waits for the handler to give the shared
// mutex back after a crash: 300000 ms. Test programs may be built with a
// shorter wait (VEX_CRASH_HANDOVER_WAIT_MS) by compiling handover_wait.cc
// into themselves; the product never is.
#pragma once

#include <cstdint>

uint32_t CrashHandoverWaitMs();
