// The wait between two pipeline steps that left the state unchanged.
#pragma once

#include <cstdint>

#include "app/processing_context.h"

// Waits at most `maxMs` on the transfers of the manager the current state
// waits for (WaitGvs: the GVS batch, WaitDownloads: the file batch), which
// may end the wait early once they have work (transfer/step_wait.h).
// False, without waiting, in any other state: the caller sleeps then.
bool WaitForWork(ProcessingContext& context, uint32_t maxMs);
