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
// `context.state`.
void RunLoop(const std::function<PipelineState()>& step, ProcessingContext& context, RunTiming& timing);
