// Requests from outside to end the run. POSIX: SIGTERM (a launcher
// closing), SIGINT (Ctrl-C) and SIGHUP (the terminal or the session went
// away); SIGPIPE is ignored, so a reader that went away shows as a failed
// write. Windows: the console's Ctrl-C, Ctrl-Break and close events, when
// the program has a console.
//
// The handler only records the request and its time; the run loop reads it
// and stops in order, and a telemetry upload gives up in time
// (network/upload_abandon.h), so a stopped run ends within kStopBoundMs
// whatever the network does. Later requests change nothing: no second
// signal is needed to end a stop, and none cuts one off half-way. The fault
// signals keep their own hooks (platform/fault_hooks.h).
#pragma once

#include <cstdint>
#include <optional>

namespace platform {

// A stopped run ends within this time of the request.
inline constexpr uint32_t kStopBoundMs = 3000;

// Installs the handler (once; later calls do nothing). False when the
// system refused it, with the last error set.
bool WatchStopRequests();

// Records a stop as the handler does, for a request that arrives another
// way (a window's end-of-session message). Only the first request counts.
// Safe from any thread and from a signal handler.
void RequestStop();

// True once a stop was requested. Safe from any thread.
bool StopRequested();

// When the first stop was requested, on the clock of MonotonicNanoseconds.
std::optional<uint64_t> StopRequestTime();

}  // namespace platform
