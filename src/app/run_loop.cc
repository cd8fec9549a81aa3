#include "app/run_loop.h"

#include "platform/clock.h"

bool RunLoop(const std::function<PipelineState()>& step, ProcessingContext& context, RunTiming& timing,
             const std::function<bool()>& stopRequested, const StepWait& wait) {
  for (;;) {
    if (stopRequested && stopRequested()) return true;
    PipelineState before = context.state;
    PipelineState next = step();
    if (next != context.state) context.state = next;
    if (next == PipelineState::Done || next == PipelineState::Failed) return false;
    if (next != before) continue;
    uint64_t sleepStart = platform::MonotonicNanoseconds();
    if (wait) {
      wait(kRunLoopSleepMs);
    } else {
      platform::SleepMilliseconds(kRunLoopSleepMs);
    }
    uint64_t sleepEnd = platform::MonotonicNanoseconds();
    timing.sleepTotalMs += (sleepEnd - sleepStart) / 1000000u;
  }
}
