// The cryptographic random source behind the telemetry session id.
#pragma once

#include <cstddef>
#include <cstdint>

bool Mote_InitTrulyRandom();
bool Mote_ShutdownTrulyRandom();
bool Mote_IsTrulyRandomInitialized();
bool Mote_GetTrulyRandom(void* buffer, size_t length);
// Drawn on the first successful call; 0 when the source is not initialised.
uint64_t Mote_GetSessionId();

// Back to the process-start state (not initialised, no session id).
void Mote_ResetTrulyRandomForTesting();
