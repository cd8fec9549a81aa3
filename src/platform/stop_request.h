// Requests from outside to end the run: SIGTERM (a launcher closing) and
// SIGINT (Ctrl-C) on POSIX.
//
// The handler only records the request; the run loop reads it and stops in
// order. The first request also gives both signals back their default
// action, so a second one ends the process at once. The fault signals keep
// their own hooks (platform/fault_hooks.h).
#pragma once

namespace platform {

// Installs the handler (once; later calls do nothing). False when the
// system refused it, with the last error set.
bool WatchStopRequests();

// True once a stop was requested. Safe from any thread.
bool StopRequested();

}  // namespace platform
