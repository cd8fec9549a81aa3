#include "crash/crash_reporting.h"

// Placeholder until the crash-reporting client lands.
bool StartCrashReporting() { return false; }
