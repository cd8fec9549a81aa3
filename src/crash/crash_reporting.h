// Host side of crash reporting: the fault hooks and the start of the
// crash-reporting client with its external handler.
#pragma once

#include "platform/fault_hooks.h"

#include "crash/crash_handler.h"

// This program's values for the library: project, folders, title ids,
// build kind and first party. The callbacks are the caller's to set.
CrashHandlerInitInfo ThisProgramsCrashHandlerInfo();
// The handler features this program switches on.
CrashHandlerCmdlineOptions ThisProgramsCrashHandlerFlags();

// Installs the fault hooks and starts the client; logs its own failures.
bool StartCrashReporting();

// Raised by the allocation tracker when a tracked block's header is
// damaged: reported as exception 0xC0000374 (heap corruption). Never returns.
[[noreturn]] void RaiseHeapCorruption();

// The unhandled-exception filter: writes the crash data, hands the fault to
// the handler and ends the process with exit code -1. Never returns.
long TopLevelCrashFilter(platform::ExceptionPointers* pointers);

// The first vectored handler: takes heap corruption (0xC0000374) down the
// same path; returns 0 for every other exception.
long HeapCorruptionHandler(platform::ExceptionPointers* pointers);
