/*
 * Post-increment hands out the old value: 0, then 1, then 2.
 */
#include "network/event_sequence.h"

namespace {

uint64_t g_eventSequence = 0;

}  // namespace

uint64_t TakeEventSequenceNumber() { return g_eventSequence++; }
void ResetEventSequenceForTesting() { g_eventSequence = 0; }
