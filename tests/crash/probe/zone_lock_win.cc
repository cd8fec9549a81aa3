#include "zone_lock.h"

// The Windows crash path reads the time through the system, not through a C
// runtime lock a fault could find taken: nothing to hold.
bool HoldTimeZoneLock() { return false; }
