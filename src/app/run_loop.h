// The run loop: pipeline steps until an end state, with a measured 10 ms
// sleep after every step that left the state unchanged.
#pragma once

#include <cstdint>
#include <functional>

#include "app/processing_context.h"

struct RunTiming {
  uint64_t startTime = 0;     // monotonic nanoseconds
  uint64_t sleepTotalMs = 0;  // measured sleeps, each rounded toward zero
};

inline constexpr uint32_t kRunLoopSleepMs = 10;

// Calls `step` until it returns Done or Failed, storing each new state in
// `context.state`. `stopRequested`, when given, is asked before every step:
// once it says yes the loop ends at once and RunLoop returns true (the
// caller then stops the pipeline in order); otherwise it returns false.
bool RunLoop(const std::function<PipelineState()>& step, ProcessingContext& context, RunTiming& timing,
             const std::function<bool()>& stopRequested = {});
