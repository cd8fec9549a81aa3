// The run loop: pipeline steps until an end state, with a measured wait of
// at most 10 ms after every step that left the state unchanged.
#pragma once

#include <cstdint>
#include <functional>

#include "app/processing_context.h"

struct RunTiming {
  uint64_t startTime = 0;     // monotonic nanoseconds
  uint64_t sleepTotalMs = 0;  // measured waits, each rounded toward zero
};

inline constexpr uint32_t kRunLoopSleepMs = 10;

// Waits at most the given milliseconds; may end early when there is work.
using StepWait = std::function<void(uint32_t maxMs)>;

// Calls `step` until it returns Done or Failed, storing each new state in
// `context.state`. After a step that left the state unchanged it calls
// `wait` with kRunLoopSleepMs (without one: sleeps that long) and adds the
// measured time to `timing.sleepTotalMs`. `stopRequested`, when given, is
// asked before every step: once it says yes the loop ends at once and
// RunLoop returns true (the caller then stops the pipeline in order);
// otherwise it returns false.
bool RunLoop(const std::function<PipelineState()>& step, ProcessingContext& context, RunTiming& timing,
             const std::function<bool()>& stopRequested = {}, const StepWait& wait = {});
