#include "crash/crash_reporting.h"

#include <cstdlib>

// Placeholder until the crash-reporting client lands.
bool StartCrashReporting() { return false; }
void RaiseHeapCorruption() { std::abort(); }
