// The per-process event counter shared by every event kind: the first
// event carries 0.
#pragma once

#include <cstdint>

// The current value, then counts it as taken.
uint64_t TakeEventSequenceNumber();
void ResetEventSequenceForTesting();
