/*
 * Supplies the hand-over wait, fixed when this file is compiled.
 */
#include "crash/handover_wait.h"

#ifndef VEX_CRASH_HANDOVER_WAIT_MS
#define VEX_CRASH_HANDOVER_WAIT_MS 300000
#endif

uint32_t CrashHandoverWaitMs() { return VEX_CRASH_HANDOVER_WAIT_MS; }
