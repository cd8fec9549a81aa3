// Host side of crash reporting: the fault hooks and the start of the
// crash-reporting client with its external handler.
#pragma once

// Installs the fault hooks and starts the client; logs its own failures.
bool StartCrashReporting();

// Raised by the allocation tracker when a tracked block's header is
// damaged: reported as exception 0xC0000374 (heap corruption). Never returns.
[[noreturn]] void RaiseHeapCorruption();
