#include "network/truly_random.h"

// Placeholder until telemetry identity lands.
bool Mote_InitTrulyRandom() { return false; }
bool Mote_ShutdownTrulyRandom() { return false; }
bool Mote_IsTrulyRandomInitialized() { return false; }
bool Mote_GetTrulyRandom(void*, size_t) { return false; }
uint64_t Mote_GetSessionId() { return 0; }
